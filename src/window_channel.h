#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QWindow>

// The channel "ovrin/window" from the screens to the host of the frameless
// window. A request is a method name alone; the sender never waits for or
// reads an answer, and a request the host does not handle changes nothing.
//
//   "drag"      starts moving the window with the pointer that is pressed
//   "minimize"  minimises the window
//   "close"     closes the window
class WindowChannel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window host creates the channel")
    Q_PROPERTY(QString name READ name CONSTANT FINAL)

public:
    static constexpr auto Name = "ovrin/window";

    explicit WindowChannel(QObject *parent = nullptr);

    QString name() const { return QString::fromLatin1(Name); }

    // The window the requests act on; none: every request is dropped.
    void setWindow(QWindow *window);
    QWindow *window() const { return _window; }

    Q_INVOKABLE void send(const QString &method);

protected:
    // Carries a request out on the window.
    virtual void _handle(const QString &method);

private:
    QPointer<QWindow> _window;
};
