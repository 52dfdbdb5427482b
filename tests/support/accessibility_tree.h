#pragma once

// The window as a screen reader sees it, through Qt's accessibility
// interface in-process: the visible nodes with their roles and names, and
// their press action.

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QString>

namespace testsupport {

struct AccessibleNode {
    QAccessible::Role role;
    QString name;
    QAccessibleInterface *iface;
};

inline void collectAccessible(QAccessibleInterface *iface, QList<AccessibleNode> &out, int depth = 0)
{
    if (!iface || depth > 64)
        return;
    if (!iface->state().invisible)
        out.append({iface->role(), iface->text(QAccessible::Name), iface});
    for (int i = 0; i < iface->childCount(); ++i)
        collectAccessible(iface->child(i), out, depth + 1);
}

inline QList<AccessibleNode> accessibleTree(QObject *root)
{
    QList<AccessibleNode> nodes;
    collectAccessible(QAccessible::queryAccessibleInterface(root), nodes);
    return nodes;
}

inline QAccessibleInterface *find(const QList<AccessibleNode> &nodes, QAccessible::Role role, const QString &name)
{
    for (const AccessibleNode &n : nodes) {
        if (n.role == role && n.name == name)
            return n.iface;
    }
    return nullptr;
}

// Presses as a screen reader does; false when there is nothing to press.
inline bool press(QAccessibleInterface *iface)
{
    QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace testsupport
