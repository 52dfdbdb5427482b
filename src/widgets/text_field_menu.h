#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The context menu of a text field, as a desktop toolkit gives it: Cut,
// Copy, Paste and Select All, each enabled only while it can act on the
// field. A field that obscures its text (a password) offers Paste and
// Select All only, so that what is typed there never reaches the
// clipboard. The menu opens on a right click, on the Menu key and on
// Shift+F10; the view draws the entries and forwards their presses here.
class TextFieldMenu : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The text field (a Qt Quick TextInput or TextField).
    Q_PROPERTY(QQuickItem *field READ field WRITE setField NOTIFY fieldChanged FINAL)
    // Cut and Copy are in the menu at all.
    Q_PROPERTY(bool offersCopy READ offersCopy NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canCut READ canCut NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canPaste READ canPaste NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canSelectAll READ canSelectAll NOTIFY stateChanged FINAL)

public:
    explicit TextFieldMenu(QObject *parent = nullptr);

    QQuickItem *field() const { return _field; }
    void setField(QQuickItem *field);

    bool offersCopy() const;
    bool canCut() const;
    bool canCopy() const;
    bool canPaste() const;
    bool canSelectAll() const;

    // The keys that open the menu from the keyboard: Menu, or Shift+F10.
    Q_INVOKABLE bool isMenuKey(int key, int modifiers) const;

    // The entries' actions; each does nothing while it cannot act.
    Q_INVOKABLE void cut();
    Q_INVOKABLE void copy();
    Q_INVOKABLE void paste();
    Q_INVOKABLE void selectAll();

signals:
    void fieldChanged();
    void stateChanged();

private:
    QString _text() const;
    QString _selectedText() const;
    bool _readOnly() const;
    void _invoke(const char *method);

    QPointer<QQuickItem> _field;
    QList<QMetaObject::Connection> _connections;
};
