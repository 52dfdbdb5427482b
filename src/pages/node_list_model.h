#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "pages/node_row.h"

#include <vector>

// The node list as the picker's rows: one row per entry of the list, in its
// order, each entry read into what its row shows as the list arrives (a
// long list is megabytes as parsed, and a few hundred kilobytes as rows),
// each row's texts and colours worked out only when the view asks for them
// (a list view builds rows as they scroll into view), and the row whose
// label is the chip's marked as selected.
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

    // The whole list replaced.
    void setRows(std::vector<NodeRow> rows);
    // The chip's label, which marks the selected row.
    void setSelectedLabel(const QString &label);

    int count() const { return int(_rows.size()); }
    // The rows, in the list's order.
    const std::vector<NodeRow> &rows() const { return _rows; }
    // A row; null out of range.
    const NodeRow *row(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<NodeRow> _rows;
    QString _selectedLabel;
};
