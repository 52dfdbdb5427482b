#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

// Reads a tray icon's menu (com.canonical.dbusmenu, at the path the icon's
// "Menu" property names) and presses its entries, as a desktop's tray does
// when the user clicks one.
class TrayMenuClient
{
public:
    TrayMenuClient(QDBusConnection bus, QString service, QString itemPath);

    // The visible entries' labels, in order; enabled ones as they are,
    // disabled ones in brackets; a checkable entry with its check mark in
    // front, "☑ " or "☐ ". Empty with an error when the menu cannot be
    // read.
    QStringList labels(QString *error = nullptr) const;
    // Presses the visible, enabled entry with this label (without a mark).
    bool press(const QString &label, QString *error = nullptr) const;

private:
    struct Entry {
        int id = 0;
        QString label;
        bool enabled = true;
        bool visible = true;
        bool checkable = false;
        bool checked = false;
    };
    QList<Entry> _entries(QString *error) const;
    QString _menuPath(QString *error) const;

    QDBusConnection _bus;
    QString _service;
    QString _itemPath;
};
