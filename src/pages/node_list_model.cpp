#include "pages/node_list_model.h"

#include "pages/node_row.h"

using nlohmann::json;

NodeListModel::NodeListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void NodeListModel::setNodes(json nodes)
{
    const int before = count();
    beginResetModel();
    _nodes = nodes.is_array() ? std::move(nodes) : json::array();
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void NodeListModel::setSelectedLabel(const QString &label)
{
    if (label == _selectedLabel)
        return;
    _selectedLabel = label;
    if (!_nodes.empty())
        emit dataChanged(index(0), index(count() - 1), {SelectedRole});
}

json NodeListModel::entry(int row) const
{
    if (row < 0 || row >= count())
        return nullptr;
    return _nodes[std::size_t(row)];
}

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const NodeRow row = NodeRow::of(_nodes[std::size_t(index.row())]);
    switch (role) {
    case NameRole:
        return row.name;
    case FlagRole:
        return row.flag;
    case LabelRole:
        return row.label();
    case DelayTextRole:
        return row.delayText();
    case DelayColorRole:
        return row.delayColor();
    case LoadTextRole:
        return row.loadText();
    case LoadColorRole:
        return row.loadColor();
    case LoadFractionRole:
        return row.loadFraction();
    case BandwidthTextRole:
        return row.bandwidthText();
    case UptimeTextRole:
        return row.uptimeText();
    case SelectedRole:
        return row.label() == _selectedLabel;
    default:
        return {};
    }
}

QHash<int, QByteArray> NodeListModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {FlagRole, "flag"},
        {LabelRole, "label"},
        {DelayTextRole, "delayText"},
        {DelayColorRole, "delayColor"},
        {LoadTextRole, "loadText"},
        {LoadColorRole, "loadColor"},
        {LoadFractionRole, "loadFraction"},
        {BandwidthTextRole, "bandwidthText"},
        {UptimeTextRole, "uptimeText"},
        {SelectedRole, "selected"},
    };
}
