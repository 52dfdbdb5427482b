#pragma once

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One line of text painted through a horizontal gradient laid over the text's
// own bounds: the first letter starts in startColor, the last ends in
// endColor, whatever the length. The brand gradient unless told otherwise.
// GradientText.qml adds what screen readers need.
class GradientTextItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged FINAL)
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY colorsChanged FINAL)
    // The width the text takes, where the gradient ends.
    Q_PROPERTY(qreal textWidth READ textWidth NOTIFY layoutChanged FINAL)

public:
    explicit GradientTextItem(QQuickItem *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    QFont font() const { return _font; }
    void setFont(const QFont &font);
    QColor startColor() const { return _start; }
    void setStartColor(const QColor &color);
    QColor endColor() const { return _end; }
    void setEndColor(const QColor &color);
    qreal textWidth() const { return _textWidth; }

    void paint(QPainter *painter) override;

protected:
    void componentComplete() override;

signals:
    void textChanged();
    void fontChanged();
    void colorsChanged();
    void layoutChanged();

private:
    void _relayout();

    QString _text;
    QFont _font;
    QColor _start{0xFF6366F1};
    QColor _end{0xFF22D3EE};
    qreal _textWidth = 0;
};
