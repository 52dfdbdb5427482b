#pragma once

#include "pages/node_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class ApiClient;
class Notices;

// The node the next connect asks for, and the list it is chosen from: the
// chip's label and the region sent with the configuration request, the node
// list (as the picker's rows), the node picker sheet, and the choice kept in
// the preference store.
class NodeChoice : public QObject
{
    Q_OBJECT

public:
    static constexpr auto NodeLabelKey = "ovrin_node_label";
    static constexpr auto NodeRegionKey = "ovrin_node_region";
    static const QString DefaultLabel;
    static const QString DefaultRegion;

    NodeChoice(ApiClient &client, Notices &notices, QString preferencesFile, QObject *parent = nullptr);

    QString label() const { return _label; }
    // The label as the chip draws it: its flag, when it begins with a pair of
    // regional indicators and a blank ("🇭🇰 香港 01" → "🇭🇰"), else "", and
    // what follows ("香港 01"; the whole label when it has no such flag).
    QString labelFlag() const;
    QString labelText() const;
    QString region() const { return _region; }
    const std::vector<NodeRow> &nodes() const { return _rows.rows(); }
    NodeListModel *rows() { return &_rows; }
    bool loading() const { return _loading; }
    bool pickerOpen() const { return _pickerOpen; }

    // Loads the list; it keeps what it had when that fails.
    QCoro::Task<> load();
    // The picker's refresh button; ignored while a refresh runs.
    void refresh();
    // Opens the picker, after loading the list when it is empty. Ignored
    // while a picker is on its way or open.
    void openPicker();
    // Closes the picker with the tapped row taken (only a subscriber may
    // choose), or with nothing.
    void choose(int row, bool subscriber);
    void closePicker();

    // Back to the default node, in memory and in the preference store; the
    // region stays as chosen. For accounts that may not choose.
    void forceDefault();
    // The choice kept in the preference store, for a subscriber.
    void restore();

    // The screen is being left: the picker closes, nothing changes any more.
    void leave();

signals:
    void nodeChanged();
    void nodesChanged();
    void loadingChanged();
    void pickerChanged();

private:
    friend class MainPageStateTest;
    friend class MainPageViewTest;
    friend class NodePickerTest;

    QCoro::Task<> _openPicker();
    QCoro::Task<> _refresh();
    void _setRows(std::vector<NodeRow> rows);
    void _setLoading(bool loading);
    void _closePicker(std::optional<NodeRow> choice, bool subscriber);
    void _take(const NodeRow &tapped, bool subscriber);
    NodeRow _findRegionNode(const QString &region) const;

    ApiClient &_client;
    Notices &_notices;
    QString _preferencesFile; // empty: the user's own preference store
    QString _label;
    QString _region;
    NodeListModel _rows; // the list
    bool _loading = false;
    bool _pickerOpen = false;
    bool _pickerPending = false; // from the chip's tap until the sheet closes
    bool _leaving = false;
};
