#include "pages/node_choice.h"

#include "api/api_client.h"
#include "pages/node_row.h"
#include "pages/notices.h"
#include "util/preferences.h"
#include "widgets/flag_font.h"

#include <QPointer>

#include <chrono>

using nlohmann::json;

namespace {

const QString SubscribersOnlyText = QStringLiteral("仅订阅用户可切换节点，请前往官网购买套餐");
constexpr std::chrono::seconds ChoiceSnackBarDuration{3};

// The service's node list, each entry read into its row as it arrives.
QCoro::Task<std::vector<NodeRow>> fetchRows(ApiClient &client)
{
    std::vector<NodeRow> rows;
    co_await client.fetchNodes([&rows](const json &entry) { rows.push_back(NodeRow::of(entry)); });
    co_return rows;
}

} // namespace

const QString NodeChoice::DefaultLabel = QStringLiteral("智能链路");
const QString NodeChoice::DefaultRegion = QStringLiteral("亚洲");

NodeChoice::NodeChoice(ApiClient &client, Notices &notices, QString preferencesFile, QObject *parent)
    : QObject(parent)
    , _client(client)
    , _notices(notices)
    , _preferencesFile(std::move(preferencesFile))
    , _label(DefaultLabel)
    , _region(DefaultRegion)
{
    _rows.setSelectedLabel(_label);
    connect(this, &NodeChoice::nodeChanged, this, [this] { _rows.setSelectedLabel(_label); });
}

QCoro::Task<> NodeChoice::load()
{
    QPointer self(this);
    ApiClient &client = _client;
    try {
        std::vector<NodeRow> rows = co_await fetchRows(client);
        if (!self || _leaving)
            co_return;
        _setRows(std::move(rows));
    } catch (...) {
        // The list keeps what it had; the node picker tells when it is empty.
    }
}

void NodeChoice::_setRows(std::vector<NodeRow> rows)
{
    _rows.setRows(std::move(rows));
    emit nodesChanged();
}

void NodeChoice::refresh()
{
    if (_loading || _leaving)
        return;
    _refresh();
}

QCoro::Task<> NodeChoice::_refresh()
{
    QPointer self(this);
    ApiClient &client = _client;
    _setLoading(true);
    try {
        std::vector<NodeRow> rows = co_await fetchRows(client);
        if (self && !_leaving)
            _setRows(std::move(rows));
    } catch (...) {
        // The list stays as it was; a refresh says nothing.
    }
    if (self && !_leaving)
        _setLoading(false);
}

void NodeChoice::_setLoading(bool loading)
{
    if (_loading == loading)
        return;
    _loading = loading;
    emit loadingChanged();
}

void NodeChoice::openPicker()
{
    if (_pickerPending || _leaving)
        return;
    _pickerPending = true;
    _openPicker();
}

QCoro::Task<> NodeChoice::_openPicker()
{
    QPointer self(this);
    if (_rows.count() == 0) {
        co_await load();
        if (!self)
            co_return;
        if (_leaving) {
            _pickerPending = false;
            co_return;
        }
    }
    // The sheet shows what this object holds; it closes through
    // _closePicker with what the user tapped, or with nothing.
    _pickerOpen = true;
    emit pickerChanged();
}

void NodeChoice::choose(int row, bool subscriber)
{
    if (!_pickerOpen)
        return;
    if (row < 0 || row >= _rows.count())
        _closePicker(std::nullopt, subscriber);
    else
        _closePicker(*_rows.row(row), subscriber);
}

void NodeChoice::closePicker()
{
    if (_pickerOpen)
        _closePicker(std::nullopt, false);
}

void NodeChoice::_closePicker(std::optional<NodeRow> choice, bool subscriber)
{
    _pickerOpen = false;
    _pickerPending = false;
    emit pickerChanged();
    if (choice && !_leaving)
        _take(*choice, subscriber);
}

void NodeChoice::_take(const NodeRow &tapped, bool subscriber)
{
    if (!subscriber) {
        _notices.showSnackBar(SubscribersOnlyText, QString(), ChoiceSnackBarDuration);
        return;
    }
    const bool regionEntry = !tapped.isReal;
    const NodeRow chosen = regionEntry ? _findRegionNode(tapped.region) : tapped;
    // A node without a name keeps the region as it was; its label then
    // names that region.
    const QString region = chosen.hasName ? chosen.name : _region;
    const QString label = chosen.hasName ? chosen.label() : chosen.flag + QLatin1Char(' ') + region;

    if (label != _label || region != _region) {
        _label = label;
        _region = region;
        emit nodeChanged();
    }
    try {
        Preferences preferences(_preferencesFile);
        preferences.setText(QString::fromLatin1(NodeLabelKey), label);
        preferences.setText(QString::fromLatin1(NodeRegionKey), region);
    } catch (const PreferencesError &) {
        // The choice holds for this run; what was not written keeps its
        // old value.
        return;
    }
    if (regionEntry)
        _notices.showSnackBar(QStringLiteral("已切换到") + region + QStringLiteral("超级智能节点"), QString(),
                              ChoiceSnackBarDuration);
}

NodeRow NodeChoice::_findRegionNode(const QString &region) const
{
    const NodeRow *firstReal = nullptr;
    for (const NodeRow &row : _rows.rows()) {
        if (!row.isReal)
            continue;
        if (row.hasName && row.name == region)
            return row;
        if (!firstReal)
            firstReal = &row;
    }
    return firstReal ? *firstReal : NodeRow::of(json::object());
}

void NodeChoice::forceDefault()
{
    if (!_leaving && _label != DefaultLabel) {
        // The region stays as chosen, also in memory.
        _label = DefaultLabel;
        emit nodeChanged();
    }
    Preferences preferences(_preferencesFile);
    preferences.remove(QString::fromLatin1(NodeLabelKey));
    preferences.remove(QString::fromLatin1(NodeRegionKey));
}

void NodeChoice::restore()
{
    const Preferences preferences(_preferencesFile);
    const std::optional<QString> label = preferences.text(QString::fromLatin1(NodeLabelKey));
    const std::optional<QString> region = preferences.text(QString::fromLatin1(NodeRegionKey));
    if (_leaving)
        return;
    bool changed = false;
    if (label && !label->isEmpty() && *label != _label) {
        _label = *label;
        changed = true;
    }
    if (region && !region->isEmpty() && *region != _region) {
        _region = *region;
        changed = true;
    }
    if (changed)
        emit nodeChanged();
}

void NodeChoice::leave()
{
    _leaving = true;
    closePicker();
}

QString NodeChoice::labelFlag() const
{
    const QString flag = _label.left(4);
    return FlagFont::isRegionalIndicatorPair(flag) && _label.size() > 4 && _label.at(4) == QLatin1Char(' ')
               ? flag
               : QString();
}

QString NodeChoice::labelText() const
{
    return labelFlag().isEmpty() ? _label : _label.mid(5);
}
