#include "pages/node_list_model.h"

NodeListModel::NodeListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void NodeListModel::setRows(std::vector<NodeRow> rows)
{
    const int before = count();
    beginResetModel();
    _rows = std::move(rows);
    _rows.shrink_to_fit();
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void NodeListModel::setSelectedLabel(const QString &label)
{
    if (label == _selectedLabel)
        return;
    _selectedLabel = label;
    if (!_rows.empty())
        emit dataChanged(index(0), index(count() - 1), {SelectedRole});
}

const NodeRow *NodeListModel::row(int row) const
{
    return row < 0 || row >= count() ? nullptr : &_rows[std::size_t(row)];
}

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const NodeRow &row = _rows[std::size_t(index.row())];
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
