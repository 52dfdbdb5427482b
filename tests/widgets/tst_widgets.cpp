// Runs the Qt Quick tests of this folder with the Brivane module and a
// window channel that writes down what it is sent instead of moving a window.
#include "window_channel.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

class RecordingWindowChannel : public WindowChannel
{
    Q_OBJECT
    Q_PROPERTY(QStringList sent READ sent NOTIFY sentChanged)

public:
    using WindowChannel::WindowChannel;

    QStringList sent() const { return _sent; }
    Q_INVOKABLE void clear()
    {
        _sent.clear();
        emit sentChanged();
    }

signals:
    void sentChanged();

protected:
    void _handle(const QString &method) override
    {
        _sent.append(method);
        emit sentChanged();
    }

private:
    QStringList _sent;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        qmlRegisterType<RecordingWindowChannel>("BrivaneTest", 1, 0, "RecordingWindowChannel");
    }
};

QUICK_TEST_MAIN_WITH_SETUP(widgets, Setup)

#include "tst_widgets.moc"
