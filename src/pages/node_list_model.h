#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>

// The node list as the service sent it, and the picker's rows made from it:
// one row per entry of the list, in its order, each row's texts and colours
// worked out only when the view asks for them (a list view builds rows as
// they scroll into view), and the row whose label is the chip's marked as
// selected. The list is held here alone: a long one is megabytes as parsed.
class NodeListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen's state holds the node list")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        FlagRole,
        LabelRole,
        DelayTextRole,
        DelayColorRole,
        LoadTextRole,
        LoadColorRole,
        LoadFractionRole,
        BandwidthTextRole,
        UptimeTextRole,
        SelectedRole,
    };

    explicit NodeListModel(QObject *parent = nullptr);

    // The whole list replaced; anything but an array is an empty list.
    void setNodes(nlohmann::json nodes);
    // The chip's label, which marks the selected row.
    void setSelectedLabel(const QString &label);

    int count() const { return int(_nodes.size()); }
    // The list, an array.
    const nlohmann::json &nodes() const { return _nodes; }
    // The entry of a row, as the service sent it; null out of range.
    nlohmann::json entry(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    nlohmann::json _nodes = nlohmann::json::array();
    QString _selectedLabel;
};
