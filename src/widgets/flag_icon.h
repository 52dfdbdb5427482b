#pragma once

#include "widgets/flag_font.h"

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// A country flag drawn from the client's own flag font (`FlagFont::bundled()`),
// for platforms whose emoji font has no flags. It draws when `bundled` is on
// and `text` is a pair of regional indicators the font has a flag for;
// `drawn` tells so, and when it is false the item is empty and the view
// shows `text` as text instead. `bundled` starts as the platform decides
// (`platform::drawsBundledFlags()`: on Windows). The flag is one em as high
// as the item's smaller side, centred.
class FlagIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool bundled READ bundled WRITE setBundled NOTIFY bundledChanged FINAL)
    Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged FINAL)

public:
    explicit FlagIcon(QQuickItem *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    bool bundled() const { return _bundled; }
    void setBundled(bool bundled);
    bool drawn() const { return !_flag.isEmpty(); }

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void bundledChanged();
    void drawnChanged();

private:
    void _lookUp();

    QString _text;
    bool _bundled;
    // Looked up on the thread of the user interface; painted while it waits.
    FlagFont::Flag _flag;
};
