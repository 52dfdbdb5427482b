/*
 * Reads a tray icon's menu with blocking D-Bus calls: the icon's Menu property gives the menu's
 * path, and the layout tree found there is flattened into a list of entries. Listing and pressing
 * both fetch that list anew, so they work on the menu as it is at that moment. Failures are
 * reported through the optional error text, because an empty list can also be an empty menu.
 */
#include "tray_menu_client.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>

namespace {

// Holds for each call. press() makes up to four, so it can block for about 20 seconds.
constexpr int CallLimitMs = 5000;

// One node of the menu layout: (id, properties, children as variants).
template<typename Visit>
void readNode(const QDBusArgument &node, Visit &&visit, int depth = 0)
{
    int id = 0;
    QVariantMap properties;
    // The argument is a stream that must be read in order, so the children are collected and the
    // structure closed before any is visited.
    node.beginStructure();
    node >> id >> properties;
    QList<QDBusArgument> children;
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        children.append(child.variant().value<QDBusArgument>());
    }
    node.endArray();
    node.endStructure();
    // Depth 0 is the root that holds the menu, not an entry. A parent is visited before its
    // children, so submenu entries follow it in the flat list.
    if (depth > 0)
        visit(id, properties);
    // Bounds the recursion: entries at depths 1 to 8 are visited, deeper ones are left out.
    if (depth < 8) {
        for (const QDBusArgument &child : children)
            readNode(child, visit, depth + 1);
    }
}

} // namespace

TrayMenuClient::TrayMenuClient(QDBusConnection bus, QString service, QString itemPath)
    : _bus(std::move(bus))
    , _service(std::move(service))
    , _itemPath(std::move(itemPath))
{
}

QString TrayMenuClient::_menuPath(QString *error) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(_service, _itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage reply = _bus.call(get, QDBus::Block, CallLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error)
            *error = QStringLiteral("no menu: ") + reply.errorMessage();
        return {};
    }
    // Get wraps every property in a variant, so the object path has to be unpacked from it.
    const QVariant menu = reply.arguments().first().value<QDBusVariant>().variant();
    return menu.value<QDBusObjectPath>().path();
}

QList<TrayMenuClient::Entry> TrayMenuClient::_entries(QString *error) const
{
    const QString path = _menuPath(error);
    if (path.isEmpty())
        return {};
    QDBusMessage getLayout = QDBusMessage::createMethodCall(_service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("GetLayout"));
    // Asks from the root (0), for all levels (-1) and, with an empty list, all properties.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = _bus.call(getLayout, QDBus::Block, CallLimitMs);
    // The reply holds a revision number and then the layout, hence the second argument below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        if (error)
            *error = QStringLiteral("no layout: ") + reply.errorMessage();
        return {};
    }
    QList<Entry> entries;
    readNode(reply.arguments().at(1).value<QDBusArgument>(), [&entries](int id, const QVariantMap &properties) {
        if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator"))
            return;
        Entry entry;
        entry.id = id;
        // The underscore marks the access key: "_Quit" becomes "Quit", the form press() compares
        // with.
        entry.label = properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_'));
        // Menus may leave out properties that have their default value, so a missing one means
        // enabled, and likewise visible.
        entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
        entry.checkable = properties.value(QStringLiteral("toggle-type")).toString() == QLatin1String("checkmark");
        entry.checked = properties.value(QStringLiteral("toggle-state")).toInt() == 1;
        entries.append(entry);
    });
    return entries;
}

QStringList TrayMenuClient::labels(QString *error) const
{
    QStringList labels;
    for (const Entry &entry : _entries(error)) {
        if (!entry.visible)
            continue;
        QString label = entry.label;
        if (entry.checkable)
            label.prepend(entry.checked ? QStringLiteral("☑ ") : QStringLiteral("☐ "));
        // The brackets go round the mark too: a disabled, unchecked "Mute" gives "[☐ Mute]".
        labels.append(entry.enabled ? label : QLatin1Char('[') + label + QLatin1Char(']'));
    }
    return labels;
}

bool TrayMenuClient::press(const QString &label, QString *error) const
{
    const QList<Entry> entries = _entries(error);
    for (const Entry &entry : entries) {
        // The first usable match is pressed; a hidden or disabled entry with the same label does
        // not stand in its way.
        if (entry.label != label || !entry.visible || !entry.enabled)
            continue;
        const QString path = _menuPath(error);
        QDBusMessage event = QDBusMessage::createMethodCall(_service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        // Event takes the id, the event name, a variant of data and an unsigned 32-bit time, so
        // the types must be exact.
        event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
              << uint(QDateTime::currentSecsSinceEpoch());
        const QDBusMessage reply = _bus.call(event, QDBus::Block, CallLimitMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (error)
                *error = reply.errorMessage();
            return false;
        }
        return true;
    }
    // An error from reading the menu is kept, as it says more than the missing entry.
    if (error && error->isEmpty())
        *error = QStringLiteral("no usable entry \"%1\"").arg(label);
    return false;
}
