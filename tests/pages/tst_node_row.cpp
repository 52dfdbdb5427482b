// The picker's rows: each entry's texts and colours as its row shows them,
// whatever kind of value the service sent, and the row marked as selected.
#include "pages/node_list_model.h"
#include "pages/node_row.h"

#include <QSignalSpy>
#include <QTest>

using nlohmann::json;

// Lets a json travel in a QVariant, which the json column and its QFETCH need. The macro has to
// stand at global scope, so it stays outside the unnamed namespace.
Q_DECLARE_METATYPE(json)

namespace {
// Delay is green below 100, amber from 100 and red from 200; load changes at 25 and 50.
const QColor Green = QColor::fromRgba(0xFF34D399);
const QColor Amber = QColor::fromRgba(0xFFFBBF24);
const QColor Red = QColor::fromRgba(0xFFF43F5E);
const QColor Unknown = QColor::fromRgba(0xFF8B96BB); // a figure not sent
const QString M = QStringLiteral("—");

// Malformed text throws here, so a typing slip in a row fails the test instead of reading as an
// empty entry.
json parse(const char *text)
{
    return json::parse(text);
}
} // namespace

class NodeRowTest : public QObject
{
    Q_OBJECT

private slots:
    void row_data()
    {
        // Each row below must stream its values in this order and with these types; a bare string
        // literal goes in as a QString.
        QTest::addColumn<json>("entry");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QColor>("delayColor");
        QTest::addColumn<QString>("load");
        QTest::addColumn<QColor>("loadColor");
        QTest::addColumn<double>("fill");
        QTest::addColumn<QString>("bandwidth");
        QTest::addColumn<QString>("uptime");

        QTest::newRow("complete") << parse(R"({"name":"香港 01","flag":"🇭🇰","delay":38,"load":42,"bandwidth":1000,"uptime":99.9,"isReal":true})")
            << "🇭🇰 香港 01" << "38 ms" << Green << "42%" << Amber << 0.42 << "1000 Mbps" << "在线 99.9%";
        // With this row, the next three pin both sides of each colour limit. No flag was sent, so
        // the label starts with the globe, and its space stays although the name is empty.
        QTest::newRow("delay 99, load 24") << parse(R"({"delay":99,"load":24})")
            << "🌏 " << "99 ms" << Green << "24%" << Green << 0.24 << M << "在线 —";
        QTest::newRow("delay 100, load 25") << parse(R"({"delay":100,"load":25})")
            << "🌏 " << "100 ms" << Amber << "25%" << Amber << 0.25 << M << "在线 —";
        QTest::newRow("delay 199, load 49") << parse(R"({"delay":199,"load":49})")
            << "🌏 " << "199 ms" << Amber << "49%" << Amber << 0.49 << M << "在线 —";
        QTest::newRow("delay 200, load 50") << parse(R"({"delay":200,"load":50})")
            << "🌏 " << "200 ms" << Red << "50%" << Red << 0.5 << M << "在线 —";
        // The cut comes before the colour and the bar: 99.99 becomes 99 and stays green, 12.9
        // fills 0.12. Cutting is not rounding down, so -3.7 gives -3, not -4. Uptime is not cut
        // and shows at least one decimal.
        QTest::newRow("real numbers cut toward zero") << parse(R"({"delay":99.99,"load":12.9,"bandwidth":-3.7,"uptime":100})")
            << "🌏 " << "99 ms" << Green << "12%" << Green << 0.12 << "-3 Mbps" << "在线 100.0%";
        QTest::newRow("uptime 99.5") << parse(R"({"uptime":99.5})")
            << "🌏 " << M << Unknown << M << Unknown << 0.0 << M << "在线 99.5%";
        // Uptime keeps as many digits as the number needs, with no rounding to one decimal.
        QTest::newRow("shortest uptime") << parse(R"({"uptime":99.123456789})")
            << "🌏 " << M << Unknown << M << Unknown << 0.0 << M << "在线 99.123456789%";
        // Only the bar is held to 0 through 1; the text keeps the figure sent, here 180 and in the
        // next row -5.
        QTest::newRow("load beyond the bar") << parse(R"({"load":180,"name":"满载"})")
            << "🌏 满载" << M << Unknown << "180%" << Red << 1.0 << M << "在线 —";
        QTest::newRow("negative load") << parse(R"({"load":-5})")
            << "🌏 " << M << Unknown << "-5%" << Green << 0.0 << M << "在线 —";
        QTest::newRow("no members") << parse("{}")
            << "🌏 " << M << Unknown << M << Unknown << 0.0 << M << "在线 —";
        // Nothing is converted: the string "38" is no delay and true is not a load of 1.
        QTest::newRow("wrong kinds read as missing")
            << parse(R"({"name":7,"flag":{"a":1},"delay":"38","load":true,"bandwidth":[1],"uptime":"99.9"})")
            << "🌏 " << M << Unknown << M << Unknown << 0.0 << M << "在线 —";
        QTest::newRow("nulls read as missing") << parse(R"({"name":null,"flag":null,"delay":null,"uptime":null})")
            << "🌏 " << M << Unknown << M << Unknown << 0.0 << M << "在线 —";
        // Whole figures are held to 2^53 = 9007199254740992 either way, so converting 1e300 cannot
        // overflow. Uptime has no such limit and is written out without an exponent.
        QTest::newRow("huge numbers") << parse(R"({"delay":1e300,"load":18446744073709551615,"bandwidth":-1e300,"uptime":1e21})")
            << "🌏 " << "9007199254740992 ms" << Red << "9007199254740992%" << Red << 1.0
            << "-9007199254740992 Mbps" << "在线 1000000000000000000000.0%";
        QTest::newRow("not an object") << json(42)
            << "🌏 " << M << Unknown << M << Unknown << 0.0 << M << "在线 —";
        // Zero is a figure and gets its colour; only a missing one shows the dash.
        QTest::newRow("zeros sent are shown") << parse(R"({"isReal":false,"delay":0,"load":0,"bandwidth":0,"uptime":0})")
            << "🌏 " << "0 ms" << Green << "0%" << Green << 0.0 << "0 Mbps" << "在线 0.0%";
        // The globe replaces a missing flag, not an empty one; the separating space remains.
        QTest::newRow("an empty flag stays empty") << parse(R"({"flag":"","name":"N"})")
            << " N" << M << Unknown << M << Unknown << 0.0 << M << "在线 —";
    }

    void row()
    {
        QFETCH(json, entry);
        const NodeRow row = NodeRow::of(entry);
        QTEST(row.label(), "label");
        QTEST(row.delayText(), "delay");
        QTEST(row.delayColor(), "delayColor");
        QTEST(row.loadText(), "load");
        QTEST(row.loadColor(), "loadColor");
        // Doubles are compared with a relative tolerance, so 0.42 need not match to the last bit,
        // while an expected 0.0 must be exactly zero.
        QTEST(row.loadFraction(), "fill");
        QTEST(row.bandwidthText(), "bandwidth");
        QTEST(row.uptimeText(), "uptime");
    }

    // Only the boolean true marks a real node.
    void isReal()
    {
        QVERIFY(NodeRow::of(parse(R"({"isReal":true})")).isReal);
        for (const char *entry : {R"({"isReal":false})", R"({"isReal":1})", R"({"isReal":"true"})", "{}"})
            QVERIFY2(!NodeRow::of(parse(entry)).isReal, entry);
        QCOMPARE(NodeRow::of(parse(R"({"region":"欧洲"})")).region, "欧洲");
        QCOMPARE(NodeRow::of(parse(R"({"region":5})")).region, "");
    }

    // The model gives the view each row's texts and marks the row whose
    // label is the chip's, following the chip as it changes.
    void model()
    {
        NodeListModel model;
        QSignalSpy count(&model, &NodeListModel::countChanged);
        std::vector<NodeRow> rows;
        // 17 and null still make rows, so row numbers keep matching the positions in the list
        // sent.
        for (const json &entry : parse(R"([{"name":"A","flag":"🇭🇰","delay":250},{"name":"B"},17,null])"))
            rows.push_back(NodeRow::of(entry));
        model.setRows(std::move(rows));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(count.size(), 1);
        const auto value = [&model](int row, NodeListModel::Role role) { return model.data(model.index(row), role); };
        QCOMPARE(value(0, NodeListModel::LabelRole).toString(), "🇭🇰 A");
        QCOMPARE(value(0, NodeListModel::DelayColorRole).value<QColor>(), Red);
        QCOMPARE(value(2, NodeListModel::NameRole).toString(), "");
        QCOMPARE(value(3, NodeListModel::UptimeTextRole).toString(), "在线 —"); // null sends no uptime

        // Created after setRows, so it counts only what the selection causes.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The match is on the whole label, so the globe that B got for its missing flag is part of
        // it.
        model.setSelectedLabel("🌏 B");
        QCOMPARE(changed.size(), 1);
        QVERIFY(!value(0, NodeListModel::SelectedRole).toBool());
        QVERIFY(value(1, NodeListModel::SelectedRole).toBool());
        model.setSelectedLabel("🇭🇰 A");
        QVERIFY(value(0, NodeListModel::SelectedRole).toBool());
        QVERIFY(!value(1, NodeListModel::SelectedRole).toBool());
        QCOMPARE(model.row(1)->name, "B");
        // Four rows end at index 3; one past the end gives a null result.
        QVERIFY(!model.row(4));

        model.setRows({});
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(count.size(), 2);
    }
};

// No GUI application is started: QColor is a plain value and the model needs no window.
QTEST_GUILESS_MAIN(NodeRowTest)
#include "tst_node_row.moc"
