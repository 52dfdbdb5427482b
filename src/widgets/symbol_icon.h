#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The program's small line symbols, drawn on a 24 x 24 grid scaled to the
// item: "minimize", "close", "login", "logout", "payment", "globe", "at",
// "lock", "dropdown", "check", and "arc" (the spinner's three-quarter ring). An
// unknown or empty name draws nothing.
class SymbolIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed FINAL)
    // Line width in logical pixels; 0 draws lines of 2/24 of the size.
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed FINAL)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    static const QStringList &names();

    QString name() const { return _name; }
    void setName(const QString &name);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    qreal strokeWidth() const { return _strokeWidth; }
    void setStrokeWidth(qreal width);

    void paint(QPainter *painter) override;

signals:
    void changed();

private:
    QString _name;
    QColor _color{Qt::white};
    qreal _strokeWidth = 0;
};
