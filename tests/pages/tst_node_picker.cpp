// The node picker and the main screen's web links, on the main screen's
// state against the local service: opening the picker, choosing a node or a
// region, who may choose, the choice kept across screens, refreshing the
// list; the website pages with the clipboard as their fallback, and the
// invite link.
#include "pages/main_page.h"

#include "engine/connection.h"

#include "api/api_client.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "widgets/flag_font.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace testsupport;
using namespace std::chrono_literals;
using nlohmann::json;

Q_DECLARE_METATYPE(json)

namespace {

const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");
const QString SubscribersOnly = QStringLiteral("仅订阅用户可切换节点，请前往官网购买套餐");

json regionEntry(const char *name, const char *region)
{
    return {{"name", name}, {"flag", "🌐"}, {"region", region}, {"isReal", false}};
}

json realNode(const char *name, const char *flag)
{
    return {{"name", name}, {"flag", flag}, {"isReal", true}, {"delay", 40}, {"load", 10}};
}

} // namespace

class NodePickerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;
    std::unique_ptr<ApiClient> _client;
    Connection _connection{MihomoEngine::Options{}};
    QString _preferencesFile;
    int _testNumber = 0;
    QByteArray _path;

    std::unique_ptr<MainPageState> makeState()
    {
        MainPageState::Options options;
        options.statusPeriod = 1h;
        options.preferencesFile = _preferencesFile;
        return std::make_unique<MainPageState>(*_client, _connection, options);
    }

    // The state with the account as the service reports it.
    std::unique_ptr<MainPageState> makeShownState()
    {
        auto state = makeState();
        runTask(state->_account.refresh());
        return state;
    }

    void setSubscriber(bool subscriber)
    {
        json me = devservice::DevService::demoMeData();
        me.erase("announcement");
        me["subscription"]["subscriber"] = subscriber;
        _service->setMeData(DemoEmail, me);
    }

    int requestsTo(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &request : _service->requests())
            n += request.path == path;
        return n;
    }

    QVariant stored(const char *key) const { return QSettings(_preferencesFile, QSettings::IniFormat).value(key); }

    // Opens the picker and closes it with a row (nothing for -1); returns
    // once the choice is done.
    static void pick(MainPageState &state, int row)
    {
        state.openNodePicker();
        QTRY_VERIFY(state.nodePickerOpen());
        if (row < 0)
            state.closeNodePicker();
        else
            state.chooseNode(row);
        QVERIFY(!state.nodePickerOpen());
        QTRY_VERIFY(!state._nodes._pickerPending);
    }

    // An opener for web pages on PATH that ends with this exit code; none
    // at all for -1.
    void setOpener(int exitCode)
    {
        const QString folder = _dir.filePath(QStringLiteral("opener-%1").arg(++_testNumber));
        QVERIFY(QDir().mkpath(folder));
        if (exitCode >= 0) {
            QFile script(folder + QStringLiteral("/xdg-open"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexit " + QByteArray::number(exitCode) + "\n");
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        }
        qputenv("PATH", folder.toUtf8());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _path = qgetenv("PATH");
        _ca = std::make_unique<devservice::LocalCa>();
    }

    void init()
    {
        _preferencesFile = _dir.filePath(QStringLiteral("prefs-%1.ini").arg(++_testNumber));
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        _service->addAccount(DemoEmail, DemoPassword, QString(), devservice::DevService::demoMeData());
        _service->setNodes(devservice::DevService::demoNodes());
        setSubscriber(true);

        ApiClient::Options options;
        options.hosts = QStringList(_service->hostPort());
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _preferencesFile;
        _client = std::make_unique<ApiClient>(options);
        runTask(_client->login(DemoEmail, DemoPassword));
        _service->clearRequests();
        QGuiApplication::clipboard()->clear();
    }

    void cleanup()
    {
        qputenv("PATH", _path);
    }

    // The first tap on the chip loads the empty list first; the picker
    // opens even when that fails. Closing it with nothing changes nothing.
    void opensAfterLoading()
    {
        auto state = makeShownState();
        QVERIFY(state->nodeList().empty());
        state->openNodePicker();
        state->openNodePicker(); // a second tap while the first is on its way
        QTRY_VERIFY(state->nodePickerOpen());
        QCOMPARE(int(state->nodeList().size()), 8);
        QCOMPARE(state->nodeRows()->count(), 8);
        QCOMPARE(requestsTo("/api/v1/nodes"), 1);

        state->closeNodePicker();
        QTRY_VERIFY(!state->_nodes._pickerPending);
        QCOMPARE(state->nodeLabel(), "智能链路");
        QCOMPARE(state->region(), "亚洲");
        QVERIFY(!state->snackBarVisible());
        QVERIFY(!stored(MainPageState::NodeLabelKey).isValid());

        // A list already there is not loaded again.
        pick(*state, -1);
        QCOMPARE(requestsTo("/api/v1/nodes"), 1);

        auto failing = makeShownState();
        _service->setReply("GET", "/api/v1/nodes", devservice::envelope(500, 500, "down"));
        failing->openNodePicker();
        QTRY_VERIFY(failing->nodePickerOpen());
        QCOMPARE(failing->nodeRows()->count(), 0);
        failing->closeNodePicker();
    }

    void choice_data()
    {
        QTest::addColumn<bool>("subscriber");
        QTest::addColumn<json>("nodes");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("message");

        const json demo = devservice::DevService::demoNodes();
        QTest::newRow("real node") << true << demo << 3 << "🇭🇰 香港 01" << "香港 01" << "";
        QTest::newRow("region with its own node")
            << true << json{regionEntry("欧洲", "欧洲"), realNode("香港 01", "🇭🇰"), realNode("欧洲", "🇪🇺")} << 0
            << "🇪🇺 欧洲" << "欧洲" << "已切换到欧洲超级智能节点";
        QTest::newRow("region without its own node: the first real node")
            << true << demo << 1 << "🇭🇰 香港 01" << "香港 01" << "已切换到香港 01超级智能节点";
        QTest::newRow("region entry without a region")
            << true << json{json::object(), realNode("日本 01", "🇯🇵")} << 0 << "🇯🇵 日本 01" << "日本 01"
            << "已切换到日本 01超级智能节点";
        QTest::newRow("no real node: the region stays")
            << true << json{regionEntry("北美", "北美")} << 0 << "🌏 亚洲" << "亚洲" << "已切换到亚洲超级智能节点";
        QTest::newRow("real node of the wrong kinds")
            << true << json{{{"isReal", true}, {"name", 5}, {"flag", json::array()}}} << 0 << "🌏 亚洲" << "亚洲" << "";
        QTest::newRow("not a subscriber") << false << demo << 3 << "智能链路" << "亚洲" << SubscribersOnly;
    }

    // What a tapped row sets, stores and says.
    void choice()
    {
        QFETCH(bool, subscriber);
        QFETCH(json, nodes);
        QFETCH(int, row);
        QFETCH(QString, label);
        QFETCH(QString, region);
        QFETCH(QString, message);
        setSubscriber(subscriber);
        _service->setNodes(nodes);
        auto state = makeShownState();
        QCOMPARE(state->subscriber(), subscriber);

        pick(*state, row);
        QCOMPARE(state->nodeLabel(), label);
        // The chip draws a leading flag apart from the rest of the label.
        const QString chipFlag = state->nodeLabelFlag();
        QVERIFY(chipFlag.isEmpty() || FlagFont::isRegionalIndicatorPair(chipFlag));
        QCOMPARE(chipFlag.isEmpty() ? state->nodeLabelText() : chipFlag + ' ' + state->nodeLabelText(), label);
        QCOMPARE(state->region(), region);
        QCOMPARE(state->snackBarVisible(), !message.isEmpty());
        if (!message.isEmpty()) {
            QCOMPARE(state->snackBar().text, message);
            QCOMPARE(state->snackBar().action, "");
            QCOMPARE(state->snackBar().duration, 3s);
        }
        if (subscriber) {
            QCOMPARE(stored(MainPageState::NodeLabelKey).toString(), label);
            QCOMPARE(stored(MainPageState::NodeRegionKey).toString(), region);
        } else {
            QVERIFY(!stored(MainPageState::NodeLabelKey).isValid());
            QVERIFY(!stored(MainPageState::NodeRegionKey).isValid());
        }
    }

    // The choice is kept: a new screen restores it, and the picker marks
    // its row.
    void choiceKept()
    {
        auto state = makeShownState();
        pick(*state, 4); // 日本 东京 01
        state.reset();

        auto next = makeShownState();
        QCOMPARE(next->nodeLabel(), "🇯🇵 日本 东京 01");
        QCOMPARE(next->nodeLabelFlag(), "🇯🇵");
        QCOMPARE(next->nodeLabelText(), "日本 东京 01");
        QCOMPARE(next->region(), "日本 东京 01");
        pick(*next, -1);
        NodeListModel *rows = next->nodeRows();
        for (int row = 0; row < rows->count(); ++row)
            QCOMPARE(rows->data(rows->index(row), NodeListModel::SelectedRole).toBool(), row == 4);
    }

    // A store that cannot be written ends the choice: the chip and the
    // region hold it for this run, and no message follows.
    void unwritablePreferences()
    {
        auto state = makeShownState();
        QVERIFY(QDir().mkpath(_preferencesFile));
        pick(*state, 0); // 亚洲: a region entry, which would have a message
        QCOMPARE(state->nodeLabel(), "🇭🇰 香港 01");
        QCOMPARE(state->region(), "香港 01");
        QVERIFY(!state->snackBarVisible());
    }

    // A refresh replaces the list whole; one runs at a time; a failing one
    // leaves the list and says nothing.
    void refresh()
    {
        auto state = makeShownState();
        pick(*state, -1);
        state->openNodePicker();
        QTRY_VERIFY(state->nodePickerOpen());
        _service->setNodes(json{realNode("新节点", "🇸🇬")});
        QSignalSpy loading(state.get(), &MainPageState::nodesLoadingChanged);
        state->refreshNodes();
        QVERIFY(state->nodesLoading());
        state->refreshNodes();
        QTRY_VERIFY(!state->nodesLoading());
        QCOMPARE(loading.size(), 2);
        QCOMPARE(requestsTo("/api/v1/nodes"), 2);
        QCOMPARE(state->nodeRows()->count(), 1);
        QVERIFY(state->nodePickerOpen());

        _service->setReply("GET", "/api/v1/nodes", devservice::envelope(200, 0, "ok", "no list"));
        state->refreshNodes();
        QTRY_VERIFY(!state->nodesLoading());
        QCOMPARE(state->nodeRows()->count(), 1);
        QVERIFY(!state->snackBarVisible());

        // A refresh that ends after its sheet closed still brings the list.
        _service->clearReplies();
        _service->setNodes(devservice::DevService::demoNodes());
        state->refreshNodes();
        state->closeNodePicker();
        QTRY_VERIFY(!state->nodesLoading());
        QCOMPARE(state->nodeRows()->count(), 8);
    }

    // Logging out closes the picker with nothing chosen; a state that goes
    // away with the picker open takes it along.
    void leavingWithThePickerOpen()
    {
        auto state = makeShownState();
        state->openNodePicker();
        QTRY_VERIFY(state->nodePickerOpen());
        state->logout();
        QVERIFY(!state->nodePickerOpen());
        QTRY_VERIFY(!state->_nodes._pickerPending);
        QCOMPARE(state->nodeLabel(), "智能链路");
        state.reset();

        runTask(_client->login(DemoEmail, DemoPassword));
        auto other = makeShownState();
        other->openNodePicker();
        QTRY_VERIFY(other->nodePickerOpen());
        other.reset();
        QTest::qWait(50);
    }

    void websitePages_data()
    {
        QTest::addColumn<int>("opener");
        QTest::addColumn<bool>("opened");
        QTest::newRow("opened") << 0 << true;
        QTest::newRow("opener reports failure") << 3 << false;
        QTest::newRow("no opener") << -1 << false;
    }

    // "订阅 / 续费" and the side tab open their pages; when the browser
    // cannot be reached the address goes to the clipboard, and a snack bar
    // says so for 4 seconds.
    void websitePages()
    {
        QFETCH(int, opener);
        QFETCH(bool, opened);
        setOpener(opener);
        auto state = makeShownState();
        const QString base = _client->baseUrl();
        for (const char *page : {"/#pricing", "/distributor"}) {
            QGuiApplication::clipboard()->clear();
            state->dismissSnackBar();
            runTask(page == QLatin1String("/#pricing") ? state->_openSubscribe() : state->_openDistributor());
            if (opened) {
                QVERIFY(!state->snackBarVisible());
                QCOMPARE(QGuiApplication::clipboard()->text(), "");
            } else {
                QCOMPARE(QGuiApplication::clipboard()->text(), base + QLatin1String(page));
                QVERIFY(state->snackBarVisible());
                QCOMPARE(state->snackBar().text, "无法自动打开浏览器，官网地址已复制");
                QCOMPARE(state->snackBar().duration, 4s);
            }
        }
    }

    // The invite code is one query value of the link, whatever it holds;
    // without a code the chip does nothing.
    void inviteLink()
    {
        json me = devservice::DevService::demoMeData();
        me.erase("announcement");
        me["inviteCode"] = "a&b #c?d=e/../x";
        _service->setMeData(DemoEmail, me);
        auto state = makeShownState();
        const QString link = _client->baseUrl() + "/register?invite=a%26b%20%23c%3Fd%3De%2F..%2Fx";
        QCOMPARE(state->inviteLink(), link);
        QCOMPARE(QUrl(link).host(), QUrl(_client->baseUrl()).host());
        QCOMPARE(QUrlQuery(QUrl(link)).queryItems(QUrl::FullyDecoded),
                 (QList<std::pair<QString, QString>>{{"invite", "a&b #c?d=e/../x"}}));

        state->copyInviteLink();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(state->snackBar().text, "邀请链接已复制，发给好友注册即可");
        QCOMPARE(state->snackBar().duration, 2s);

        QGuiApplication::clipboard()->clear();
        state->dismissSnackBar();
        auto fresh = makeState(); // before the first answer: no code
        QCOMPARE(fresh->inviteCodeText(), "------");
        fresh->copyInviteLink();
        QTest::qWait(20);
        QCOMPARE(QGuiApplication::clipboard()->text(), "");
        QVERIFY(!fresh->snackBarVisible());
    }

    // The expiry as the plan card shows it.
    void expiryText_data()
    {
        QTest::addColumn<QString>("expiresAt");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ISO time") << "2031-06-30T23:59:59+08:00" << "2031-06-30 23:59";
        QTest::newRow("date") << "2031-06-30" << "2031-06-30";
        QTest::newRow("short with T") << "2031T1" << "2031 1";
        QTest::newRow("every T") << "TTTTTTTTTTTTTTTTTT" << "                ";
    }

    void expiryText()
    {
        QFETCH(QString, expiresAt);
        json me = devservice::DevService::demoMeData();
        me.erase("announcement");
        me["subscription"]["expiresAt"] = expiresAt.toStdString();
        _service->setMeData(DemoEmail, me);
        auto state = makeShownState();
        QTEST(state->expiryText(), "shown");
    }
};

QTEST_MAIN(NodePickerTest)
#include "tst_node_picker.moc"
