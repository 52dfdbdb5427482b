// The main screen's state against the local service (tools/devservice), the
// stand-in core in place of the real one and the recording helper in place of
// watchdog: the account as the service reports it, connecting, the alive
// check and its losses, logout, the program's end, and the steps that finish
// after the screen has moved on.
#include "pages/main_page.h"

#include "engine/connection.h"

#include "api/api_client.h"
#include "support/helper_fixture.h"
#include "tray_state.h"
#include "support/program_run.h"
#include "support/run_task.h"
#include "util/proxy_journal.h"

#include "dev_service.h"
#include "failing_hosts.h"
#include "local_ca.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace testsupport;

// How long a step may take to settle on a loaded machine.
constexpr int SettleLimit = 30000;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The one account init() registers. logIn() signs in with it and setMe() changes what the service
// reports for it.
const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");

// The target of the connectivity probe, reached through the core's proxy:
// answers every request with its current status, or keeps it waiting while
// held.
class Origin : public QTcpServer
{
public:
    // Listens on a port the system picks, so several origins never collide. Each read is counted
    // as one request and its content is not looked at, because the tests need just the number of
    // probes and the status they get.
    explicit Origin(int status)
        : _status(status)
    {
        listen(QHostAddress::LocalHost);
        // One newConnection signal may stand for several waiting connections, so the loop takes
        // them until none is left. The inner handler has the socket as its context and goes away
        // with it.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++requests;
                    // A held request is counted before it is parked, so a test can wait for
                    // `requests` to reach 1 and know that the probe is under way but unanswered.
                    if (_holding)
                        _held.append(socket);
                    else
                        answer(socket);
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(serverPort()); }
    void setStatus(int status) { _status = status; }
    void hold() { _holding = true; }
    // Answers what hold() kept waiting. The new status is set first because answer() reads it, and
    // the list is emptied by the exchange, so a second release answers no socket twice. With
    // nothing held it acts like setStatus().
    void release(int status)
    {
        _holding = false;
        _status = status;
        // The pointer is null for a socket that was deleted while it waited, and such a socket is
        // skipped.
        for (const QPointer<QTcpSocket> &socket : std::exchange(_held, {})) {
            if (socket)
                answer(socket);
        }
    }
    int requests = 0;

private:
    void answer(QTcpSocket *socket)
    {
        // A length of zero and the close let the client finish the response at once. The tests use
        // 204 for an internet that answers and 500 for one that does not.
        socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(_status)
                      + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }
    int _status;
    bool _holding = false;
    QList<QPointer<QTcpSocket>> _held;
};

// Plays the core's traffic stream on 127.0.0.1: keeps each request's head
// and answers it with `answer`; closes it after that unless `holdOpen`.
class TrafficPeer : public QTcpServer
{
public:
    // Answers the first read on a connection and stays silent after it. `answer` and `holdOpen`
    // are read when the request arrives, so a test can change them between two connections to
    // script a different second stream.
    TrafficPeer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    // Later reads are drained but neither recorded nor answered, so heads.size()
                    // is the number of streams that were opened. trafficStreamEnds waits for it to
                    // reach 1 and then 2.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    heads.append(head);
                    socket->write(answer);
                    // disconnectFromHost() closes after the pending bytes are written, so the
                    // whole answer still reaches the client.
                    if (!holdOpen)
                        socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(serverPort())); }
    QByteArray answer;
    bool holdOpen = false;
    QList<QByteArray> heads;
};

// Chunked, so the response has no length and stays open until a chunk of size zero or the close of
// the connection.
const QByteArray StreamHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
// The chunk size is hexadecimal: 14 is 20 bytes, the 19 characters of the JSON object and its
// newline. Whoever changes the numbers in the object has to recount it, or the client cannot read
// the stream.
const QByteArray StreamLine = "14\r\n{\"up\":10,\"down\":20}\n\r\n";

// Throws on text that is not JSON, the empty text included. Tests that use an empty column for
// "absent" or "fails" therefore check isEmpty() before they call it.
json parse(const QByteArray &text)
{
    return json::parse(text.begin(), text.end());
}

// The arguments of the helper run that points the system proxy at the core. destroyedWhileWaiting
// looks for this run to tell whether a start that was given up got as far as switching the proxy.
const QStringList EnableProxy{"--reg", "set", "ProxyServer", "127.0.0.1:7890"};

} // namespace

class MainPageStateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Stands in for the helper program: keeps the arguments of each run, and holds the system
    // proxy as a file of values that the tests read and write. The desktop's own proxy is not what
    // these tests compare.
    RecordingHelper _recording;
    std::unique_ptr<devservice::LocalCa> _ca;
    // Hosts that fail on purpose. It is made once for the whole run, and endOfServiceNotice puts
    // its refusing host into the client's list.
    std::unique_ptr<devservice::FailingHosts> _failing;
    std::unique_ptr<devservice::DevService> _service;
    std::unique_ptr<Origin> _origin;
    std::unique_ptr<ApiClient> _client;
    // The program's connection, one per test: a test that fails half-way
    // leaves no core or watchdog behind for the next one.
    std::unique_ptr<Connection> _connection;
    QString _preferencesFile;
    // Counts the calls of init(), which runs before each data row too. The files are prefs-1.ini,
    // prefs-2.ini and so on, so no token, host index or node choice passes from one row to the
    // next.
    int _testNumber = 0;

    QString core() const { return platform::coreImageName(); }
    QString coreInSupport() const { return platform::filePath(platform::applicationSupportFolder(), core()); }
    QString standin() const { return buildDir() + QStringLiteral("/bin/standin-core"); }

    // Taking the runs also empties the record. A bare call therefore throws away what happened so
    // far, so that the next call reports what came after it.
    QList<QStringList> runs() { return _recording.takeRuns(); }
    static int count(const QList<QStringList> &runs, const QStringList &run) { return int(runs.count(run)); }
    // The run that kills the core by its image name. Tests count it to see how many stops took
    // place.
    QStringList kill() const { return {"--kill", core()}; }

    // QVERIFY returns from this helper and not from its caller, but the failure is still recorded
    // for the running test.
    void writeUsersProxy() { QVERIFY(writeRecordedProxy(_recording.values, UsersProxy)); }
    QMap<QString, QString> systemProxy() const { return recordedProxy(_recording.values); }

    // Reads the file with a new QSettings object. An invalid variant means that the key is absent,
    // which the tests keep apart from a stored empty string.
    QVariant stored(const char *key) const { return QSettings(_preferencesFile, QSettings::IniFormat).value(key); }
    void store(const char *key, const QVariant &value)
    {
        // An invalid value removes the key, so a data row can say "nothing stored" with a default
        // QVariant. The settings object writes its changes out at the latest when it goes out of
        // scope.
        QSettings settings(_preferencesFile, QSettings::IniFormat);
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }

    // A logged-in client on a list of 17 hosts, starting at `index`.
    void logIn(QStringList hosts = {}, int index = 0)
    {
        // The default list names the same service 17 times, so any index from 0 to 16 reaches it.
        // The length matters to endOfServiceNotice, which looks at the indexes 14, 15 and 16.
        if (hosts.isEmpty()) {
            for (int i = 0; i < 17; ++i)
                hosts.append(_service->hostPort());
        }
        ApiClient::Options options;
        options.hosts = hosts;
        options.attemptTimeout = 3s;
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _preferencesFile;
        _client = std::make_unique<ApiClient>(options);
        runTask(_client->loadToken());
        runTask(_client->login(DemoEmail, DemoPassword));
        // The index is stored after the login and read in by the second loadToken(). The login
        // thus does not start at this index, and a refusing host placed there is first met by the
        // test's own connect.
        store(ApiClient::DomainIndexKey, index);
        runTask(_client->loadToken());
    }

    MainPageState::Options options()
    {
        MainPageState::Options o;
        // Periods that never come round in a test unless it asks for them.
        o.statusPeriod = 1h;
        o.alivePeriod = 1h;
        o.trialNoticeDuration = 1h;
        // The same file the client uses, so store() and stored() reach the screen's node choice as
        // well as the client's host index.
        o.preferencesFile = _preferencesFile;
        return o;
    }

    std::unique_ptr<MainPageState> makeState(MainPageState::Options o)
    {
        // A test that needs its own host list calls logIn() first, and the client it made is kept.
        // The returned state is a local of the test and is gone before cleanup() takes away the
        // client and the connection it was given.
        if (!_client)
            logIn();
        return std::make_unique<MainPageState>(*_client, *_connection, std::move(o));
    }
    std::unique_ptr<MainPageState> makeState() { return makeState(options()); }

    // Changes what the service will answer. The state shows nothing of it until its next account
    // refresh.
    void setMe(const json &data) { _service->setMeData(DemoEmail, data); }

    // How the connections ended, as the screen told it.
    static QStringList ends(const QSignalSpy &spy)
    {
        // Takes the first argument of each connectionEnded signal, in the order they were sent:
        // "normal", "lost", "kicked", "device_limit" or "end_of_service" in these tests.
        QStringList list;
        for (const QList<QVariant> &signal : spy)
            list.append(signal.at(0).toString());
        return list;
    }

    // Connects and checks that it worked.
    void connectNow(MainPageState &state)
    {
        // The state must be disconnected here, because the same toggle disconnects a connected one
        // and the check below would then fail. As in any helper, a failed check returns from here
        // and the calling test goes on.
        runTask(state._control._toggle());
        QVERIFY2(state.connected() && !state.hasError(), qPrintable(state.error()));
    }

    // Counts the requests since the last clearRequests(). The path is compared without its query,
    // and each match adds one because true converts to 1.
    int requestsTo(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &request : _service->requests())
            n += request.path == path;
        return n;
    }

    // No core of this test left, the system proxy as the user had it.
    void verifyNothingLeft(const MainPageState &state)
    {
        Q_UNUSED(state);
        // Both ports are looked at because a core that is still starting may have 7890 open before
        // 9090, which the "starting" rows rely on. The proxy is compared as a whole map, so a
        // value left over fails the check just as a missing one does.
        QVERIFY(!_connection->up() && !_connection->busy());
        QVERIFY(!portOpen(9090));
        QVERIFY(!portOpen(7890));
        QCOMPARE(systemProxy(), UsersProxy);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        // Before the client first looks for its helper, which it does once.
        QVERIFY(copyExecutable(RecordingHelper::program(),
                               besideProgram(platform::executableName(QStringLiteral("watchdog")))));
        QVERIFY(QFile::exists(standin()));
        QVERIFY2(!portOpen(9090) && !portOpen(7890), "ports 9090 and 7890 must be free");
        // One certificate authority for the whole run. The services of all tests are built on it
        // and the clients are told to accept it, so cleanup() leaves it alone.
        _ca = std::make_unique<devservice::LocalCa>();
        _failing = std::make_unique<devservice::FailingHosts>(*_ca);
    }

    void init()
    {
        // Copied anew for each test, since connectFailure deletes the core from the support folder
        // and a failure there could leave it missing.
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        _preferencesFile = _dir.filePath(QStringLiteral("prefs-%1.ini").arg(++_testNumber));
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        _service->addAccount(DemoEmail, DemoPassword, QString(), devservice::DevService::demoMeData());
        _service->setNodes(devservice::DevService::demoNodes());
        // Starts with the status that counts as a working internet. A test brings about a loss by
        // changing it to 500.
        _origin = std::make_unique<Origin>(204);
        MihomoEngine::Options engine;
        engine.probeUrl = _origin->url();
        _connection = std::make_unique<Connection>(engine);
        // The user's proxy values have to be in place before a connect, which saves them for the
        // disconnect to put back. The bare runs() then empties the record, so a test starts
        // without runs from its preparation.
        writeUsersProxy();
        runs();
    }

    void cleanup()
    {
        // The stop is awaited before anything is destroyed, so the core is gone and the proxy is
        // back even when a test ended early while connected. Only then do the client, the service
        // and the probe target go.
        if (_connection)
            runTask(_connection->stop());
        _connection.reset();
        _client.reset();
        _service.reset();
        _origin.reset();
    }

    void cleanupTestCase()
    {
        QFile::remove(besideProgram(platform::executableName(QStringLiteral("watchdog"))));
    }

    // --- the account -------------------------------------------------------

    void startValues()
    {
        auto state = makeState();
        // makeState() has just logged in through the service. Those requests are dropped so that
        // the count at the end covers what the state asked by itself, which must be nothing.
        _service->clearRequests();
        QCOMPARE(state->plan(), "—");
        QVERIFY(!state->hasExpiresAt());
        QCOMPARE(state->inviteCode(), "");
        QCOMPARE(state->nodeLabel(), "智能链路");
        QCOMPARE(state->region(), "亚洲");
        QVERIFY(!state->subscriber() && !state->trial());
        QCOMPARE(state->trialBanner(), "");
        QVERIFY(!state->connecting() && !state->connected() && !state->hasError());
        QCOMPARE(state->statusText(), "未连接");
        QCOMPARE(state->toggleCaption(), "连接");
        QVERIFY(!state->noticeVisible() && !state->trialNoticeVisible() && !state->snackBarVisible());
        QVERIFY(state->nodeList().empty() && !state->nodesLoading());
        QVERIFY(!state->_account._timer.isActive() && !state->_control._aliveTimer.isActive());
        QVERIFY(!_connection->engine().isRunning());
        // Nothing is asked before the screen is first shown.
        QCOMPARE(_service->requests().size(), 0);
    }

    void firstShow()
    {
        MainPageState::Options o = options();
        o.statusPeriod = 200ms;
        auto state = makeState(o);
        _service->clearRequests();
        state->showFirst();
        state->showFirst(); // a second call changes nothing
        QVERIFY(state->_account._timer.isActive());
        QCOMPARE(state->_account._timer.interval(), 200);
        QTRY_COMPARE_WITH_TIMEOUT(int(state->nodeList().size()), 8, SettleLimit);
        QCOMPARE(state->nodeList().at(3).name, "香港 01");
        QTRY_COMPARE_WITH_TIMEOUT(state->plan(), "季度套餐", SettleLimit);
        QCOMPARE(requestsTo("/api/v1/nodes"), 1);
        // The timer refreshes the account again and again, and never the
        // node list.
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo("/api/v1/me") >= 3, SettleLimit);
        QCOMPARE(requestsTo("/api/v1/nodes"), 1);
    }

    void nodeList()
    {
        auto state = makeState();
        QSignalSpy changed(state.get(), &MainPageState::nodesChanged);
        _service->setReply("GET", "/api/v1/nodes", devservice::envelope(200, 0, "ok", "not a list"));
        runTask(state->_nodes.load());
        QVERIFY(state->nodeList().empty());
        QCOMPARE(changed.size(), 0);

        _service->clearReplies();
        runTask(state->_nodes.load());
        QCOMPARE(int(state->nodeList().size()), 8);
        // A new answer replaces the list whole.
        _service->setNodes(json::array({devservice::DevService::demoNodes().at(0)}));
        runTask(state->_nodes.load());
        QCOMPARE(int(state->nodeList().size()), 1);
        QVERIFY(!state->nodeList().at(0).isReal);
        QVERIFY(!state->nodesLoading());
    }

    // Each row is a second answer, given to a state that already shows the node 香港 01 and the
    // region 欧洲. The stored label and region are what the preferences hold when that answer
    // arrives.
    void statusRefresh_data()
    {
        QTest::addColumn<QByteArray>("subscription"); // the member's JSON; empty: absent
        QTest::addColumn<QVariant>("storedLabel");    // invalid: absent
        QTest::addColumn<QVariant>("storedRegion");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QVariant>("expiresAt");      // invalid: none
        QTest::addColumn<bool>("subscriber");
        QTest::addColumn<bool>("trial");
        QTest::addColumn<QString>("nodeLabel");
        QTest::addColumn<QString>("region");

        const QVariant none;
        // Unless the status is the text "active", the plan reads 已到期 and there is no expiry date,
        // whatever else the subscription says. The "status expired" row carries a plan, a date and
        // subscriber true, and none of them shows.
        QTest::newRow("no subscription")
            << QByteArray() << QVariant("日本 01") << QVariant("北美")
            << "已到期" << none << false << false << "智能链路" << "欧洲";
        QTest::newRow("subscription null")
            << QByteArray("null") << QVariant("日本 01") << QVariant("北美")
            << "已到期" << none << false << false << "智能链路" << "欧洲";
        QTest::newRow("status expired")
            << QByteArray(R"({"status":"expired","plan":"季度套餐","expiresAt":"2020-01-01","subscriber":true})")
            << QVariant("日本 01") << QVariant("北美")
            << "已到期" << none << false << false << "智能链路" << "欧洲";
        QTest::newRow("status not text")
            << QByteArray(R"({"status":1,"plan":"季度套餐","subscriber":true})") << none << none
            << "已到期" << none << false << false << "智能链路" << "欧洲";
        QTest::newRow("active without plan")
            << QByteArray(R"({"status":"active","expiresAt":"2031-06-30T23:59:00+08:00"})")
            << QVariant("日本 01") << QVariant("北美")
            << "正式套餐" << QVariant("2031-06-30T23:59:00+08:00") << false << false << "智能链路" << "欧洲";
        // The answer has no flag for a trial: it follows from the plan being 体验卡.
        QTest::newRow("trial")
            << QByteArray(R"({"status":"active","plan":"体验卡","expiresAt":null})") << none << none
            << "体验卡" << none << false << true << "智能链路" << "欧洲";
        QTest::newRow("subscriber")
            << QByteArray(R"({"status":"active","plan":"季度套餐","expiresAt":"2031-06-30","subscriber":true})")
            << QVariant("日本 01") << QVariant("北美")
            << "季度套餐" << QVariant("2031-06-30") << true << false << "日本 01" << "北美";
        // Only the JSON value true makes a subscriber. The text "true" and the number 1 do not,
        // and the stored node choice is then dropped as for anyone else without a subscription of
        // that kind.
        QTest::newRow("subscriber as text")
            << QByteArray(R"({"status":"active","plan":"季度套餐","subscriber":"true"})")
            << QVariant("日本 01") << QVariant("北美")
            << "季度套餐" << none << false << false << "智能链路" << "欧洲";
        QTest::newRow("subscriber as number")
            << QByteArray(R"({"status":"active","plan":"季度套餐","subscriber":1})")
            << QVariant("日本 01") << QVariant("北美")
            << "季度套餐" << none << false << false << "智能链路" << "欧洲";
        // An empty stored label counts as none, so the label from the first refresh, 香港 01, stays,
        // while the stored region 北美 is taken. With neither stored, both values of the first
        // refresh stay.
        QTest::newRow("subscriber, stored label empty")
            << QByteArray(R"({"status":"active","plan":"季度套餐","subscriber":true})")
            << QVariant("") << QVariant("北美")
            << "季度套餐" << none << true << false << "香港 01" << "北美";
        QTest::newRow("subscriber, nothing stored")
            << QByteArray(R"({"status":"active","plan":"季度套餐","subscriber":true})") << none << none
            << "季度套餐" << none << true << false << "香港 01" << "欧洲";
    }

    // Refreshes twice. The first answer makes the state a subscriber with a known node choice, so
    // the second shows whether that choice is replaced, kept or dropped. Starting from a new state
    // could not tell "kept" from "default", which is 智能链路 and 亚洲.
    void statusRefresh()
    {
        QFETCH(QByteArray, subscription);
        QFETCH(QVariant, storedLabel);
        QFETCH(QVariant, storedRegion);
        auto state = makeState();

        // A subscriber first, whose choice comes back from the store.
        store(MainPageState::NodeLabelKey, "香港 01");
        store(MainPageState::NodeRegionKey, "欧洲");
        runTask(state->_account.refresh());
        QCOMPARE(state->nodeLabel(), "香港 01");
        QCOMPARE(state->region(), "欧洲");

        // Then the answer under test.
        store(MainPageState::NodeLabelKey, storedLabel);
        store(MainPageState::NodeRegionKey, storedRegion);
        // Starts from the demo account again and exchanges only the subscription, so a row differs
        // from the first answer in that one member.
        json me = devservice::DevService::demoMeData();
        if (subscription.isEmpty())
            me.erase("subscription");
        else
            me["subscription"] = parse(subscription);
        setMe(me);
        runTask(state->_account.refresh());

        QTEST(state->plan(), "plan");
        QFETCH(QVariant, expiresAt);
        // An invalid variant converts to an empty string, so a row without a date expects both
        // hasExpiresAt() to be false and expiresAt() to be empty.
        QCOMPARE(state->hasExpiresAt(), expiresAt.isValid());
        QCOMPARE(state->expiresAt(), expiresAt.toString());
        QTEST(state->subscriber(), "subscriber");
        QTEST(state->trial(), "trial");
        QTEST(state->nodeLabel(), "nodeLabel");
        QTEST(state->region(), "region");
        QCOMPARE(state->planExpired(), state->plan() == "已到期");
        if (state->subscriber()) {
            // Restoring only reads.
            QCOMPARE(stored(MainPageState::NodeLabelKey), storedLabel);
            QCOMPARE(stored(MainPageState::NodeRegionKey), storedRegion);
        } else {
            // For someone who is not a subscriber the stored choice is deleted, not just ignored.
            // A later subscription therefore does not bring the old node back.
            QVERIFY(!stored(MainPageState::NodeLabelKey).isValid());
            QVERIFY(!stored(MainPageState::NodeRegionKey).isValid());
        }
    }

    void accountAcrossAnswers_data()
    {
        QTest::addColumn<QByteArray>("second"); // members over the first answer's; empty: the request fails
        QTest::addColumn<QString>("inviteCode");
        QTest::addColumn<QString>("trialBanner");
        QTest::addColumn<QString>("plan");

        // An invite code is kept once known: neither an empty text nor null removes it, only a new
        // code replaces it.
        QTest::newRow("empty invite code keeps the old one")
            << QByteArray(R"({"inviteCode":""})") << "ABC123" << "领取体验卡" << "季度套餐";
        QTest::newRow("null invite code keeps the old one")
            << QByteArray(R"({"inviteCode":null})") << "ABC123" << "领取体验卡" << "季度套餐";
        QTest::newRow("new invite code")
            << QByteArray(R"({"inviteCode":"XYZ789"})") << "XYZ789" << "领取体验卡" << "季度套餐";
        // The banner follows another rule than the invite code. An empty text is a real value and
        // clears it, while null means that nothing was said and keeps it.
        QTest::newRow("empty trial banner replaces")
            << QByteArray(R"({"trialBanner":""})") << "ABC123" << "" << "季度套餐";
        QTest::newRow("null trial banner keeps the old one")
            << QByteArray(R"({"trialBanner":null})") << "ABC123" << "领取体验卡" << "季度套餐";
        QTest::newRow("failing request keeps everything")
            << QByteArray() << "ABC123" << "领取体验卡" << "季度套餐";
        // The last three rows pin down the order of a refresh. An invite code of 42 stops it
        // before any change. With trialBanner 7 the code is still ABC123, so the banner is read
        // before the new code is taken over. With plan 5 the code is already XYZ789, so the
        // subscription comes last. Where the subscription is null, the plan would read 已到期 had the
        // refresh got that far.
        QTest::newRow("invite code of another kind ends the refresh before anything")
            << QByteArray(R"({"inviteCode":42,"trialBanner":"新","subscription":null})")
            << "ABC123" << "领取体验卡" << "季度套餐";
        QTest::newRow("trial banner of another kind ends it after the announcement")
            << QByteArray(R"({"inviteCode":"XYZ789","trialBanner":7,"subscription":null})")
            << "ABC123" << "领取体验卡" << "季度套餐";
        QTest::newRow("plan of another kind ends it after the invite code")
            << QByteArray(R"({"inviteCode":"XYZ789","subscription":{"status":"active","plan":5}})")
            << "XYZ789" << "领取体验卡" << "季度套餐";
    }

    void accountAcrossAnswers()
    {
        QFETCH(QByteArray, second);
        auto state = makeState();
        json me = devservice::DevService::demoMeData();
        me["inviteCode"] = "ABC123";
        me["trialBanner"] = "领取体验卡";
        // A first successful answer without an announcement uses up the screen's one chance to
        // show any, which the second answer's text then puts to the test.
        me.erase("announcement");
        setMe(me);
        runTask(state->_account.refresh());
        QCOMPARE(state->inviteCode(), "ABC123");
        QCOMPARE(state->plan(), "季度套餐");

        // The failure is a code other than 0 inside an HTTP 200 answer. In the other rows update()
        // replaces top-level members whole, so a subscription given there has none of the demo
        // account's remaining fields.
        if (second.isEmpty())
            _service->setReply("GET", "/api/v1/me", devservice::envelope(200, 1, "服务繁忙"));
        else
            me.update(parse(second));
        me["announcement"] = "第二次的公告";
        setMe(me);
        runTask(state->_account.refresh());
        QTEST(state->inviteCode(), "inviteCode");
        QTEST(state->trialBanner(), "trialBanner");
        QTEST(state->plan(), "plan");
        // The first answer had no announcement: none for this screen.
        QVERIFY(!state->noticeVisible());
        QVERIFY(!state->hasError() && !state->snackBarVisible());
    }

    void announcement_data()
    {
        // One entry per answer: the announcement, null for none, absent for
        // a missing member, false for a failed request.
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("first answer carries one")
            << QByteArray(R"(["维护通知", "第二条"])") << QStringList{"维护通知"};
        QTest::newRow("first answer without one")
            << QByteArray(R"([null, "第二条"])") << QStringList{};
        QTest::newRow("first answer empty")
            << QByteArray(R"(["", "第二条"])") << QStringList{};
        // A failed request does not count as the first answer. The second one still shows its
        // text, and the third comes too late.
        QTest::newRow("failed answer uses nothing up")
            << QByteArray(R"([false, "第二条", "第三条"])") << QStringList{"第二条"};
        QTest::newRow("same text again")
            << QByteArray(R"(["维护通知", "维护通知"])") << QStringList{"维护通知"};
    }

    void announcement()
    {
        QFETCH(QByteArray, answers);
        auto state = makeState();
        QStringList shown;
        // The signal comes when the notice is hidden as well, so the text is recorded only while
        // the notice is visible. Collecting through the signal is needed because the loop below
        // hides the notice after each answer.
        connect(state.get(), &MainPageState::noticeChanged, this, [&] {
            if (state->noticeVisible())
                shown.append(state->noticeText());
        });
        json me = devservice::DevService::demoMeData();
        for (const json &answer : parse(answers)) {
            // The scripted failure must apply to one answer only, so it is removed before the next
            // is prepared.
            _service->clearReplies();
            if (answer.is_boolean())
                _service->setReply("GET", "/api/v1/me", devservice::envelope(200, 1, "服务繁忙"));
            me["announcement"] = answer;
            setMe(me);
            runTask(state->_account.refresh());
            state->hideNotice(); // "知道了"
            QVERIFY(!state->noticeVisible());
        }
        QTEST(shown, "shown");
    }

    void snackBars()
    {
        auto state = makeState();
        QSignalSpy changed(state.get(), &MainPageState::snackBarChanged);
        state->_notices.showSnackBar("第一条", "知道了", 1h);
        QVERIFY(state->snackBarVisible());
        // A new one takes the place of the one shown at once.
        state->_notices.showSnackBar("第二条", "", 200ms);
        // Two signals for two bars: the change from one to the next is a single step, with no
        // moment in between in which the bar is hidden.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(state->snackBar(), (SnackBar{"第二条", "", 200ms}));
        // The first bar was given an hour and the second 200 ms. That the bar goes within the
        // limit shows that the second one's own duration is in force.
        QTRY_VERIFY_WITH_TIMEOUT(!state->snackBarVisible(), SettleLimit); // by itself
        state->_notices.showSnackBar("第三条", "我知道了", 1h);
        state->dismissSnackBar();
        QVERIFY(!state->snackBarVisible());
    }

    // --- connecting ----------------------------------------------------------

    void connectAndDisconnect()
    {
        MainPageState::Options o = options();
        o.alivePeriod = 100ms;
        auto state = makeState(o);
        // The state has not asked for the account yet, so the plan 年度套餐 can only appear below if
        // the connect itself refreshed it.
        json me = devservice::DevService::demoMeData();
        me["subscription"]["plan"] = "年度套餐";
        setMe(me);
        // Records connecting and connected at each signal. The final values alone would not show
        // that the connection is reported before the refresh ends.
        QList<QPair<bool, bool>> seen;
        connect(state.get(), &MainPageState::connectionChanged, this, [&] {
            seen.append({state->connecting(), state->connected()});
        });
        QSignalSpy ended(state.get(), &MainPageState::connectionEnded);

        connectNow(*state);
        // Connected before the account was refreshed, done once it was.
        QCOMPARE(seen, (QList<QPair<bool, bool>>{{true, false}, {true, true}, {false, true}}));
        QCOMPARE(state->plan(), "年度套餐");
        QCOMPARE(state->statusText(), "已连接");
        QCOMPARE(state->toggleCaption(), "断开");
        QVERIFY(_connection->engine().isRunning());
        QCOMPARE(systemProxy().value("ProxyServer"), "127.0.0.1:7890");
        QVERIFY(!state->snackBarVisible() && !state->trialNoticeVisible());
        // The configuration was asked for the region in use.
        const auto &config = _service->requests().at(_service->requests().size() - 2);
        QCOMPARE(config.path, "/api/v1/client/config");
        // The last request is the account refresh, so the configuration is the one before it. The
        // region is 亚洲, the value a new state starts with, as percent-encoded UTF-8.
        QVERIFY(config.query.endsWith("&region=%E4%BA%9A%E6%B4%B2"));
        // The alive check runs, its first pass a period after the connect.
        QVERIFY(state->_control._aliveTimer.isActive());
        // Connecting sends no probe of its own, so these requests come from the timer, and the
        // second shows that the check repeats.
        QTRY_VERIFY_WITH_TIMEOUT(_origin->requests >= 2, SettleLimit);
        QVERIFY(state->connected());

        // No end may be told while the connection stands. The disconnect below then tells exactly
        // one.
        QVERIFY(ended.isEmpty());
        runTask(state->_control._toggle());
        QVERIFY(!state->connected() && !state->connecting());
        QVERIFY(!state->_control._aliveTimer.isActive());
        verifyNothingLeft(*state);
        QVERIFY(!state->hasError() && !state->snackBarVisible());
        QCOMPARE(ends(ended), QStringList{"normal"});
    }

    // Another program points the proxy elsewhere while connected: said once,
    // with an action that points it back; the disconnect leaves what the
    // other program set and puts back the rest.
    void systemProxyTakenOver()
    {
        auto state = makeState();
        // The test takes this file as the sign that the helper is watching the proxy. One left by
        // an earlier connection would end the wait below too soon, and the change could be made
        // before anyone looks.
        const QString monitored = _recording.values + QStringLiteral(".monitored");
        QFile::remove(monitored);
        connectNow(*state);
        QCOMPARE(systemProxy().value("ProxyServer"), "127.0.0.1:7890");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(monitored), SettleLimit);

        QMap<QString, QString> changed = systemProxy();
        // Changes one value and keeps the other two as the connect set them, the way another
        // program would that just enters its own server.
        changed["ProxyServer"] = "other.example:8080";
        QVERIFY(writeRecordedProxy(_recording.values, changed));
        QTRY_VERIFY_WITH_TIMEOUT(state->snackBarVisible(), SettleLimit);
        QCOMPARE(state->snackBar().text, "系统代理已被其他程序修改");
        QCOMPARE(state->snackBar().action, "恢复");
        QVERIFY(state->connected());

        state->dismissSnackBar(); // its action
        QTRY_VERIFY_WITH_TIMEOUT(!_connection->busy(), SettleLimit);
        // The action sets all three values again, not only the server that was changed.
        QCOMPARE(systemProxy(), (QMap<QString, QString>{{"ProxyEnable", "1"},
                                                        {"ProxyOverride", QString::fromLatin1(MihomoEngine::ProxyBypass)},
                                                        {"ProxyServer", "127.0.0.1:7890"}}));
        QVERIFY(!state->snackBarVisible() && !state->hasError());

        // Once a connection: switched off this time, nothing more is said.
        changed = systemProxy();
        changed["ProxyEnable"] = "0";
        QVERIFY(writeRecordedProxy(_recording.values, changed));
        // The absence of a message can only be shown by waiting. Four times the watcher's settle
        // time is enough for it to have noticed the change and spoken if it were going to.
        QTest::qWait(int(SystemProxyWatcher::SettleTime.count()) * 4);
        QVERIFY(!state->snackBarVisible());

        runTask(state->_control._toggle());
        QVERIFY(!state->connected());
        // At the disconnect ProxyEnable is the "0" set from outside and is left alone. The server
        // and the bypass list still hold the client's own values, so those go back to the user's.
        QMap<QString, QString> expected = UsersProxy;
        expected["ProxyEnable"] = "0";
        QCOMPARE(systemProxy(), expected);
        QVERIFY(!QFile::exists(ProxyJournal::defaultPath()));
    }

    void endOfServiceNotice_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("firstRefuses");
        QTest::addColumn<bool>("notice");
        // The index counts from zero, so 14 is the 15th host. The notice belongs to index 15 and
        // everything after it.
        QTest::newRow("15th host") << 14 << false << false;
        QTest::newRow("16th host") << 15 << false << true;
        QTest::newRow("17th host") << 16 << false << true;
        // The host in use after the connect decides, not the one it began with: index 14 refuses,
        // the client moves on to 15, and the notice appears.
        QTest::newRow("moved from the 15th to the 16th while connecting") << 14 << true << true;
        QTest::newRow("1st host") << 0 << false << false;
    }

    void endOfServiceNotice()
    {
        QFETCH(int, index);
        QFETCH(bool, firstRefuses);
        QFETCH(bool, notice);
        QStringList hosts;
        for (int i = 0; i < 17; ++i)
            hosts.append(i == index && firstRefuses ? _failing->refusedHost() : _service->hostPort());
        logIn(hosts, index);
        auto state = makeState();
        QSignalSpy ended(state.get(), &MainPageState::connectionEnded);

        // After every successful connect.
        for (int round = 0; round < 2; ++round) {
            // Goes through the cycle twice to show that the notice returns with each connect,
            // unlike the card of trialNoticeOnlyOnce.
            connectNow(*state);
            QCOMPARE(state->snackBarVisible(), notice);
            if (notice) {
                QCOMPARE(state->snackBar().text, "当前版本即将停止服务，请前往官网下载最新版本。");
                QCOMPARE(state->snackBar().action, "知道了");
                // One day in milliseconds, 86,400,000, so the bar practically stays until it is
                // dismissed.
                QCOMPARE(state->snackBar().durationMs(), 86400 * 1000);
                state->dismissSnackBar();
            }
            runTask(state->_control._toggle());
        }
        // Adds 1 in the row whose first host refuses, so 14 becomes 15. In the other rows the
        // index has to stay where it was.
        QCOMPARE(_client->domainIndex(), index + int(firstRefuses));
        verifyNothingLeft(*state);
        // A connection that came with the notice ends as such, however the
        // user ended it.
        const QString end = notice ? "end_of_service" : "normal";
        QCOMPARE(ends(ended), (QStringList{end, end}));
    }

    void trialNotice_data()
    {
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("goneBy");
        QTest::newRow("empty banner") << "" << "";
        QTest::newRow("gone by itself") << "体验卡剩余 1 天" << "timer";
        QTest::newRow("gone at 知道了") << "体验卡剩余 1 天" << "button";
        QTest::newRow("gone at a disconnect") << "体验卡剩余 1 天" << "disconnect";
        QTest::newRow("gone at logout") << "体验卡剩余 1 天" << "logout";
    }

    void trialNotice()
    {
        QFETCH(QString, banner);
        QFETCH(QString, goneBy);
        MainPageState::Options o = options();
        // The short duration is for the row that waits for the timer. The others get an hour, so
        // that the card cannot vanish by itself before their own action is tried.
        o.trialNoticeDuration = goneBy == "timer" ? 300ms : 1h;
        auto state = makeState(o);
        json me = devservice::DevService::demoMeData();
        me["subscription"]["plan"] = "体验卡";
        me["trialBanner"] = banner.toStdString();
        setMe(me);
        // Makes the trial and its banner known before the connect, which is when the card is
        // shown.
        runTask(state->_account.refresh());
        QVERIFY(state->trial());
        QStringList shown;
        connect(state.get(), &MainPageState::trialNoticeChanged, this, [&] {
            if (state->trialNoticeVisible())
                shown.append(state->trialNoticeText());
        });

        connectNow(*state);
        // A trial without a banner text shows no card, so nothing is left to take away and the
        // test just disconnects.
        if (banner.isEmpty()) {
            QVERIFY(shown.isEmpty());
            runTask(state->_control._toggle());
            return;
        }
        QCOMPARE(shown, QStringList{banner});

        // Outside the timer row the card must still be there with its timer running. Otherwise the
        // checks below would pass without the action having done anything.
        if (goneBy == "timer")
            QTRY_VERIFY_WITH_TIMEOUT(!state->trialNoticeVisible(), SettleLimit);
        else
            QVERIFY(state->trialNoticeVisible() && state->_notices._trialTimer.isActive());
        if (goneBy == "button")
            state->hideTrialNotice();
        else if (goneBy == "disconnect")
            runTask(state->_control._toggle());
        else if (goneBy == "logout")
            runTask(state->_logout());
        QVERIFY(!state->trialNoticeVisible());
        QVERIFY(!state->_notices._trialTimer.isActive());
        // After the timer and the button the connection is still up, while the disconnect and
        // logout rows have ended it already. The check below needs it down in all rows.
        if (state->connected())
            runTask(state->_control._toggle());
        verifyNothingLeft(*state);
    }

    void trialNoticeOnlyOnce()
    {
        auto state = makeState();
        json me = devservice::DevService::demoMeData();
        me["subscription"]["plan"] = "体验卡";
        setMe(me);
        runTask(state->_account.refresh());
        QSignalSpy changed(state.get(), &MainPageState::trialNoticeChanged);

        connectNow(*state);
        // A loss leaves the card; the next connect adds no second one.
        _origin->setStatus(500);
        // Runs one pass of the alive check directly and does not wait for the hourly timer. With
        // the target answering 500 the pass takes the connection down.
        runTask(state->_control._checkAliveLoop());
        QVERIFY(!state->connected());
        QVERIFY(state->trialNoticeVisible());
        _origin->setStatus(204);
        connectNow(*state);
        QVERIFY(state->trialNoticeVisible());
        // One signal over two connects and a loss: the card was shown once and not touched again,
        // neither hidden by the loss nor shown anew.
        QCOMPARE(changed.size(), 1);
        runTask(state->_control._toggle());
    }

    void connectFailure_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("service refuses") << "refused" << "服务维护中，请稍后再试";
        QTest::newRow("yaml missing") << "no yaml" << "配置响应格式错误：yaml 不是文本";
        QTest::newRow("yaml not text") << "yaml number" << "配置响应格式错误：yaml 不是文本";
        // Left empty because the message names the core's file and folder, which differ between
        // platforms. The test fills it in below.
        QTest::newRow("core missing") << "no core" << "";
        QTest::newRow("core never ready") << "not ready" << "mihomo 内核启动失败";
    }

    // Each row breaks another stage of a connect: the service's refusal, an unusable
    // configuration, a missing core file, a core that starts but does not become ready. The
    // outcome must be the same for all, an error line and nothing left running, and the state must
    // then connect normally.
    void connectFailure()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        auto state = makeState();
        if (failure == "refused") {
            _service->setReply("GET", "/api/v1/client/config",
                               devservice::envelope(200, 5001, "服务维护中，请稍后再试"));
        } else if (failure == "no yaml") {
            _service->setReply("GET", "/api/v1/client/config", devservice::envelope(200, 0, "ok", {{"region", ""}}));
        } else if (failure == "yaml number") {
            _service->setReply("GET", "/api/v1/client/config", devservice::envelope(200, 0, "ok", {{"yaml", 42}}));
        } else if (failure == "no core") {
            QVERIFY(QFile::remove(coreInSupport()));
            error = QStringLiteral("未找到 %1（请放置到 %2）").arg(core(), coreInSupport());
        } else {
            _service->setConfigYaml("standin-version-status: 500\n" + devservice::DevService::defaultConfigYaml());
        }
        QSignalSpy connection(state.get(), &MainPageState::connectionChanged);

        runTask(state->_control._toggle());
        QCOMPARE(state->error(), error);
        QVERIFY(state->hasError());
        QVERIFY(!state->connected() && !state->connecting());
        QCOMPARE(connection.size(), 2); // connecting, then back: never connected
        QVERIFY(!state->_control._aliveTimer.isActive());
        QVERIFY(!state->snackBarVisible() && !state->noticeVisible());
        verifyNothingLeft(*state);

        // The next attempt clears the error line in its first step.
        _service->clearReplies();
        _service->setConfigYaml(devservice::DevService::defaultConfigYaml());
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        // A QCoro task runs at once up to its first wait. The checks after this line therefore see
        // what the toggle did before anything was awaited, and the task is kept so that it can be
        // finished below.
        QCoro::Task<> next = state->_control._toggle();
        QVERIFY(state->connecting());
        QVERIFY(!state->hasError());
        runTask(std::move(next));
        QVERIFY(state->connected());
        runTask(state->_control._toggle());
    }

    // --- the alive check -----------------------------------------------------

    void loss_data()
    {
        QTest::addColumn<QString>("refusal"); // what the service answers for the device afterwards
        QTest::addColumn<QString>("text");    // the snack bar; empty: none
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("endsTold"); // at once, then with the reason
        // The service's text decides what the user is told. 账号已暂停使用 gives the message about
        // another device, 设备数量已达上限 gives no bar but a second end, and no refusal or any other text
        // gives the plain one. "lost" comes first in each row, since it is told before the reason
        // is known.
        QTest::newRow("device") << "账号已暂停使用" << "检测到第四台设备登录\n您已被踢下线" << "我知道了"
                                << QStringList{"lost", "kicked"};
        QTest::newRow("session") << "设备数量已达上限" << "" << "" << QStringList{"lost", "device_limit"};
        QTest::newRow("none") << "" << "连接已断开，请重新连接" << "知道了" << QStringList{"lost"};
        QTest::newRow("other refusal") << "服务维护中" << "连接已断开，请重新连接" << "知道了" << QStringList{"lost"};
    }

    void loss()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, text);
        QFETCH(QString, action);
        QFETCH(QStringList, endsTold);
        auto state = makeState();
        connectNow(*state);
        QSignalSpy ended(state.get(), &MainPageState::connectionEnded);
        state->_control._setError(QStringLiteral("更早的错误")); // a loss leaves the error line alone
        // Confirms that the connection is alive before the loss is staged, so a failure further
        // down cannot come from a bad start.
        QVERIFY(runTask(_connection->checkAlive()));

        // A pass that finds the internet answering changes nothing.
        runTask(state->_control._checkAliveLoop());
        QVERIFY(state->connected());

        // The connect has given the client a device number. The service is told to refuse that
        // device, which is how the client learns the reason when it asks for the configuration
        // again.
        const qint64 peer = *_client->peerId();
        if (!refusal.isEmpty())
            _service->refuseDevice(peer, refusal);
        _origin->setStatus(500);
        // Requests and runs so far belong to the connect and to the pass that found all well. Both
        // records are emptied so that the counts below cover the loss alone.
        _service->clearRequests();
        runs();
        runTask(state->_control._checkAliveLoop());

        QVERIFY(!state->connected() && !state->connecting());
        QCOMPARE(state->statusText(), "未连接");
        QCOMPARE(state->error(), "更早的错误");
        QCOMPARE(state->snackBarVisible(), !text.isEmpty());
        // With no bar shown, snackBar() has an empty text and action, which is what the "session"
        // row expects.
        QCOMPARE(state->snackBar().text, text);
        QCOMPARE(state->snackBar().action, action);
        // The reason was asked for with the stored device and an empty region.
        QCOMPARE(_service->requests().size(), 1);
        QCOMPARE(_service->requests().at(0).query, "peerId=" + QByteArray::number(peer) + "&region=");
        // The loss stops the core once. A second kill would mean that two steps had both taken
        // down the same connection.
        QCOMPARE(count(runs(), kill()), 1);
        verifyNothingLeft(*state);
        QCOMPARE(ends(ended), endsTold);

        // The next tick stops the timer; no probe goes out any more.
        QVERIFY(state->_control._aliveTimer.isActive());
        // The timer outlives the loss by one tick. That pass finds the connection down, stops the
        // timer and leaves the probe target and the helper alone.
        const int probes = _origin->requests;
        runTask(state->_control._checkAliveLoop());
        QVERIFY(!state->_control._aliveTimer.isActive());
        QCOMPARE(_origin->requests, probes);
        QVERIFY(runs().isEmpty());
    }

    void lossThroughTheTimer()
    {
        MainPageState::Options o = options();
        o.alivePeriod = 100ms;
        auto state = makeState(o);
        connectNow(*state);
        // Waits for a good pass first, so the loss is found by a timer that had been running
        // normally.
        QTRY_VERIFY_WITH_TIMEOUT(_origin->requests >= 1, SettleLimit);
        _origin->setStatus(500);
        QTRY_VERIFY_WITH_TIMEOUT(state->snackBarVisible(), SettleLimit);
        QCOMPARE(state->snackBar().text, "连接已断开，请重新连接");
        QTRY_VERIFY_WITH_TIMEOUT(!state->_control._aliveTimer.isActive(), SettleLimit);
        verifyNothingLeft(*state);
    }

    // A connect pressed at once after a loss, while the loss still stops the
    // engine: the new core starts after that stop, keeps running, and saves
    // the user's own proxy values, not the client's.
    void connectRightAfterLoss()
    {
        auto state = makeState();
        connectNow(*state);
        _origin->setStatus(500);
        std::optional<QCoro::Task<>> reconnect;
        connect(state.get(), &MainPageState::connectionChanged, this, [&] {
            if (!state->connected() && !reconnect) {
                // The connect is started from the event loop and not inside the signal, so the
                // step that reported the loss can first go on to its stop. That puts the new
                // connect into the time in which the engine is being stopped.
                QTimer::singleShot(0, state.get(), [&] {
                    _origin->setStatus(204);
                    reconnect = state->_control._toggle();
                });
            }
        });
        runTask(state->_control._checkAliveLoop());
        QTRY_VERIFY_WITH_TIMEOUT(reconnect, SettleLimit);
        runTask(std::move(*reconnect));
        QVERIFY2(state->connected() && !state->hasError(), qPrintable(state->error()));
        QVERIFY(_connection->engine().isRunning());
        QVERIFY(portOpen(9090));
        // The new core must still answer after the old stop has ended. A stop that arrived late
        // would have killed it.
        QVERIFY(runTask(_connection->checkAlive()));

        runTask(state->_control._toggle());
        verifyNothingLeft(*state);
    }

    // The reason of a loss arrives after the user has connected again: it
    // belongs to the connection that was lost and shows nothing over the new
    // one.
    void lateReasonAfterReconnect()
    {
        auto state = makeState();
        connectNow(*state);
        _origin->setStatus(500);
        _service->clearRequests();
        // Holds back the answer with the reason long enough for a whole new connection to be made
        // in the meantime.
        _service->setResponseDelay(1500);
        QCoro::Task<> pass = state->_control._checkAliveLoop();
        // The loss is taken down and its reason asked for.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/api/v1/client/config"), 1, SettleLimit);
        QVERIFY(!state->connected());

        // New requests are answered at once, so the reconnect can finish while the earlier
        // question is still open.
        _service->setResponseDelay(0);
        _origin->setStatus(204);
        QSignalSpy notices(state.get(), &MainPageState::connectionNotice);
        connectNow(*state);
        // Lets the pass receive its late answer and end. The checks that nothing was shown mean
        // something only after this.
        runTask(std::move(pass));
        QCOMPARE(notices.size(), 0);
        QVERIFY(!state->snackBarVisible());
        QVERIFY(state->connected());
        QVERIFY(runTask(_connection->checkAlive()));

        runTask(state->_control._toggle());
        verifyNothingLeft(*state);
    }

    // --- logout and the program's end ----------------------------------------

    void logout_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected") << true;
        QTest::newRow("idle") << false;
    }

    void logout()
    {
        QFETCH(bool, connected);
        MainPageState::Options o = options();
        // Leaves the account timer running but out of the way. It must be active before the logout
        // for the check below to prove that the logout stops it.
        o.statusPeriod = 60s;
        auto state = makeState(o);
        json me = devservice::DevService::demoMeData();
        me["subscription"]["plan"] = "体验卡";
        setMe(me);
        state->showFirst();
        QTRY_VERIFY_WITH_TIMEOUT(state->noticeVisible(), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(state->trial(), SettleLimit);
        if (connected) {
            connectNow(*state);
            QVERIFY(state->trialNoticeVisible() && state->_control._aliveTimer.isActive());
        }
        // With this bar the announcement and, when connected, the trial card are on screen
        // together, so the checks after the logout cover each kind of notice and its timer.
        state->_notices.showSnackBar("连接已断开，请重新连接", "知道了", 1h);
        QSignalSpy loggedOut(state.get(), &MainPageState::loggedOut);
        QSignalSpy ended(state.get(), &MainPageState::connectionEnded);
        runs();

        runTask(state->_logout());
        QCOMPARE(loggedOut.size(), 1);
        QCOMPARE(ends(ended), connected ? QStringList{"normal"} : QStringList{});
        QVERIFY(!_client->hasToken());
        QVERIFY(!state->_control._aliveTimer.isActive() && !state->_account._timer.isActive());
        QVERIFY(!state->_notices._trialTimer.isActive() && !state->_notices._snackBarTimer.isActive());
        QVERIFY(!state->noticeVisible() && !state->trialNoticeVisible() && !state->snackBarVisible());
        // An idle logout has no core to stop and starts no kill. A connected one does so once.
        QCOMPARE(count(runs(), kill()), connected ? 1 : 0);
        verifyNothingLeft(*state);

        // The screen is being left: nothing starts any more.
        state->toggle();
        // Both calls are made on a state that has already said goodbye. They must not begin a
        // connect or send loggedOut again.
        state->logout();
        QVERIFY(!state->connecting());
        QCOMPARE(loggedOut.size(), 1);
    }

    void shutdown_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("idle") << "idle";
        QTest::newRow("connected") << "connected";
        QTest::newRow("downloading the configuration") << "downloading";
        QTest::newRow("core starting") << "starting";
        QTest::newRow("after a loss, stopping") << "loss";
    }

    // Ends the program from five situations. In the last three a step is still waiting when
    // shutdown() begins. Its task is kept in `pending` and finished afterwards, to show that it
    // neither brings the core back nor puts anything on the screen.
    void shutdown()
    {
        QFETCH(QString, when);
        MainPageState::Options o = options();
        o.statusPeriod = 60s;
        auto state = makeState(o);
        state->showFirst();
        QTRY_VERIFY_WITH_TIMEOUT(state->noticeVisible(), SettleLimit);
        state->hideNotice();
        QSignalSpy loggedOut(state.get(), &MainPageState::loggedOut);

        std::optional<QCoro::Task<>> pending;
        if (when == "connected") {
            connectNow(*state);
        } else if (when == "downloading") {
            _service->setResponseDelay(500);
            pending = state->_control._toggle();
            // The request to the devices path comes before the configuration in a connect, so from
            // here on the attempt is known to be waiting for the service.
            QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/api/v1/devices"), 1, SettleLimit);
        } else if (when == "starting") {
            _service->setConfigYaml("standin-start-delay-ms: 1500\n" + devservice::DevService::defaultConfigYaml());
            pending = state->_control._toggle();
            QTRY_VERIFY_WITH_TIMEOUT(portOpen(7890), SettleLimit); // the core is up, its control not yet
        } else if (when == "loss") {
            connectNow(*state);
            _origin->setStatus(500);
            pending = state->_control._checkAliveLoop();
            // The state is marked disconnected before the engine has been stopped, so shutdown()
            // meets a stop that is still running.
            QTRY_VERIFY_WITH_TIMEOUT(!state->connected(), SettleLimit);
        }
        // The runs are dropped and the signals watched from this point, so what the preparation
        // did is not held against the shutdown.
        runs();
        QSignalSpy shown(state.get(), &MainPageState::snackBarChanged);
        QSignalSpy error(state.get(), &MainPageState::errorChanged);

        runTask(state->shutdown());
        QVERIFY(!state->_account._timer.isActive() && !state->_control._aliveTimer.isActive());
        verifyNothingLeft(*state);
        if (when == "idle")
            QVERIFY(runs().isEmpty());

        // Whatever was under way finishes without showing anything.
        if (pending)
            runTask(std::move(*pending));
        _service->setResponseDelay(0);
        verifyNothingLeft(*state);
        QCOMPARE(shown.size(), 0);
        QCOMPARE(error.size(), 0);
        QCOMPARE(loggedOut.size(), 0);
        // The connection reports itself as not alive, even though the probe target would answer in
        // most rows. The core it goes through is gone.
        QVERIFY(!runTask(_connection->checkAlive()));
    }

    // --- the live traffic line ------------------------------------------------

    // While connected, the line under the status text and the tray's tooltip
    // show the traffic the core streams and the time connected; they go with
    // the connection, and with the screen.
    void trafficLine()
    {
        auto state = makeState();
        // The tray follows the same state as the screen, so its tooltip can be compared with the
        // state's own texts.
        TrayState tray;
        tray.setPage(state.get());
        const LiveTraffic &traffic = state->_traffic;
        QCOMPARE(state->trafficText(), "");
        QVERIFY(!traffic._stream.isOpen() && !traffic._clock.isActive());

        connectNow(*state);
        QVERIFY(traffic._stream.isOpen() && traffic._clock.isActive());
        // Two digits each for hours, minutes and seconds. The fixed width is also what makes the
        // comparison of two times as text further down agree with their order.
        const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        QVERIFY2(time.match(state->connectedTime()).hasMatch(), qPrintable(state->connectedTime()));
        // The stand-in core's lines, once the first has come.
        const QRegularExpression line(
            QStringLiteral("^↑ \\d+(\\.\\d)? [KMGTPE]?B/s  ↓ \\d+(\\.\\d)? [KMGTPE]?B/s · \\d\\d:\\d\\d:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(line.match(state->trafficText()).hasMatch(), SettleLimit);
        QCOMPARE(state->trafficText(), state->trafficRates() + " · " + state->connectedTime());
        QCOMPARE(tray.toolTip(), "Brivane VPN · 已连接 " + state->connectedTime() + " · " + state->trafficRates());
        // The clock goes on.
        const QString first = state->connectedTime();
        QTRY_VERIFY_WITH_TIMEOUT(state->connectedTime() > first, SettleLimit);

        runTask(state->_control._toggle());
        QVERIFY(!state->connected());
        QCOMPARE(state->trafficText(), "");
        QCOMPARE(state->connectedTime(), "");
        QCOMPARE(state->trafficRates(), "");
        QCOMPARE(tray.toolTip(), "Brivane VPN · 未连接");
        QVERIFY(!traffic._stream.isOpen() && !traffic._clock.isActive());

        // Connected again, and the screen left.
        connectNow(*state);
        // The text is there right after the connect, before any traffic line has come, because the
        // time alone already fills it.
        QVERIFY(traffic._stream.isOpen() && !state->trafficText().isEmpty());
        // Leaves through the program's end and not through a disconnect, which must close the
        // stream and stop the clock just the same.
        runTask(state->shutdown());
        QCOMPARE(state->trafficText(), "");
        QVERIFY(!traffic._stream.isOpen() && !traffic._clock.isActive());
        verifyNothingLeft(*state);
    }

    // The traffic stream ending or failing is no loss: the connection stays,
    // nothing is told, the line shows the time alone; the next alive check
    // that finds the internet answering opens the stream again.
    void trafficStreamEnds_data()
    {
        QTest::addColumn<QByteArray>("answer"); // then the stream's server closes
        // Three ways for the stream to end: properly with a zero chunk after one good line, with
        // an HTTP error, and with a line that cannot be read.
        QTest::newRow("a line, then the end") << QByteArray(StreamHead + StreamLine + "0\r\n\r\n");
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        // The chunk has 7 bytes, the six characters of the tag and the newline. The HTTP framing
        // is therefore correct and the content alone is at fault.
        QTest::newRow("not JSON") << QByteArray(StreamHead + "7\r\n<html>\n\r\n");
    }

    // The core itself runs normally here. Only the traffic address is pointed at a scripted peer,
    // so a broken stream can be told apart from a broken connection. The peer is declared before
    // the state and outlives it.
    void trafficStreamEnds()
    {
        QFETCH(QByteArray, answer);
        TrafficPeer peer;
        peer.answer = answer;
        MainPageState::Options o = options();
        o.trafficUrl = peer.url();
        auto state = makeState(o);
        QSignalSpy connection(state.get(), &MainPageState::connectionChanged);
        QSignalSpy error(state.get(), &MainPageState::errorChanged);
        QSignalSpy snackBar(state.get(), &MainPageState::snackBarChanged);

        connectNow(*state);
        QTRY_COMPARE_WITH_TIMEOUT(peer.heads.size(), 1, SettleLimit);
        // Asked with the core's control secret, as every control request.
        QVERIFY2(peer.heads.first().contains("\r\nAuthorization: Bearer torus-bings\r\n"),
                 peer.heads.first().constData());
        QTRY_VERIFY_WITH_TIMEOUT(!state->_traffic._stream.isOpen(), SettleLimit);
        const QRegularExpression timeAlone(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(timeAlone.match(state->trafficText()).hasMatch(), SettleLimit);
        QVERIFY(state->connected() && !state->hasError() && !state->snackBarVisible());
        QCOMPARE(connection.size(), 3); // connecting, connected, done: nothing since
        QCOMPARE(error.size(), 0);
        QCOMPARE(snackBar.size(), 0);

        // The alive check finds the internet answering: the stream again.
        peer.answer = StreamHead + StreamLine;
        // The second stream stays open after its line, otherwise the rates would be gone again
        // before the test could compare them.
        peer.holdOpen = true;
        runTask(state->_control._checkAliveLoop());
        QTRY_COMPARE_WITH_TIMEOUT(peer.heads.size(), 2, SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(state->trafficRates(), "↑ 10 B/s  ↓ 20 B/s", SettleLimit);
        QVERIFY(state->connected() && !state->snackBarVisible());

        runTask(state->_control._toggle());
        QCOMPARE(state->trafficText(), "");
        QVERIFY(!state->_traffic._stream.isOpen());
        verifyNothingLeft(*state);
    }

    // --- steps that finish after the screen has moved on ----------------------

    void connectOvertakenByLogout_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("downloading the configuration") << "downloading";
        QTest::newRow("before the core is started") << "before core";
        QTest::newRow("core starting") << "starting";
    }

    // A logout overtakes a connect at three points of its way. The logout has to win: the attempt
    // ends without an error, without marking the state connected and without leaving a core or a
    // changed proxy. In the middle row the record is peeked at and not taken, since the wait polls
    // it and would otherwise lose the first kill while waiting for the second.
    void connectOvertakenByLogout()
    {
        QFETCH(QString, when);
        auto state = makeState();
        QSignalSpy loggedOut(state.get(), &MainPageState::loggedOut);
        if (when == "downloading")
            _service->setResponseDelay(500);
        else if (when == "starting")
            _service->setConfigYaml("standin-start-delay-ms: 1000\n" + devservice::DevService::defaultConfigYaml());

        QCoro::Task<> attempt = state->_control._toggle();
        if (when == "downloading") {
            QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/api/v1/devices"), 1, SettleLimit);
        } else if (when == "before core") {
            // The start has done its first stop and its kill, and pauses.
            QTRY_VERIFY_WITH_TIMEOUT(count(_recording.peekRuns(), kill()) >= 2, 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(portOpen(7890), SettleLimit);
        }
        runTask(state->_logout());
        QCOMPARE(loggedOut.size(), 1);
        QVERIFY(!_client->hasToken());

        // Watched from after the logout, so the signals the logout itself sent are not counted
        // against the attempt that is finished next.
        QSignalSpy changed(state.get(), &MainPageState::connectionChanged);
        QSignalSpy error(state.get(), &MainPageState::errorChanged);
        // The attempt must be run to its end, since only then has it had the chance to change
        // anything.
        runTask(std::move(attempt));
        _service->setResponseDelay(0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(error.size(), 0);
        QVERIFY(!state->connected() && !state->snackBarVisible() && !state->trialNoticeVisible());
        QVERIFY(!state->_control._aliveTimer.isActive());
        verifyNothingLeft(*state);
    }

    void probeOvertaken_data()
    {
        QTest::addColumn<QString>("by");
        QTest::newRow("disconnect") << "disconnect";
        QTest::newRow("logout") << "logout";
    }

    // The failing probe and the user's own leaving meet. Taken for a loss, the failure would stop
    // the core a second time, ask the service for a reason and show a message, although the user
    // ended the connection.
    void probeOvertaken()
    {
        QFETCH(QString, by);
        auto state = makeState();
        connectNow(*state);
        _origin->hold();
        QCoro::Task<> pass = state->_control._checkAliveLoop();
        QTRY_COMPARE_WITH_TIMEOUT(_origin->requests, 1, SettleLimit);
        _service->clearRequests();
        runs();

        // The probe fails while the stop of the disconnect or logout is
        // still under way, the connection not yet marked down.
        QCoro::Task<> leaving = by == "disconnect" ? state->_control._toggle() : state->_logout();
        // The leaving step has run up to its first wait and is still stopping the core. If the
        // state were already down here, the probe would have nothing left to mistake for a loss.
        QVERIFY(state->connected());
        // Lets the held probe fail now, between the start of the stop and its end.
        _origin->release(500);
        runTask(std::move(pass));
        runTask(std::move(leaving));

        // One stop, no reason asked, nothing shown.
        QCOMPARE(count(runs(), kill()), 1);
        QCOMPARE(requestsTo("/api/v1/client/config"), 0);
        QVERIFY(!state->snackBarVisible());
        verifyNothingLeft(*state);
    }

    void destroyedWhileWaiting_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("status refresh") << "refresh";
        QTest::newRow("node list") << "nodes";
        QTest::newRow("connect, downloading") << "downloading";
        QTest::newRow("connect, core starting") << "starting";
        QTest::newRow("alive check") << "probe";
        QTest::newRow("logout") << "logout";
    }

    // Destroys the state while one of its steps is suspended. The task is held outside the state,
    // so the step can be resumed afterwards and has to notice that its screen is gone. What counts
    // as right then differs by step and is checked at the end.
    void destroyedWhileWaiting()
    {
        QFETCH(QString, step);
        auto state = makeState();
        std::optional<QCoro::Task<>> pending;
        if (step == "probe") {
            connectNow(*state);
            // The probe is held so that the destruction falls between its request and its answer.
            _origin->hold();
            pending = state->_control._checkAliveLoop();
            QTRY_COMPARE_WITH_TIMEOUT(_origin->requests, 1, SettleLimit);
        } else if (step == "starting") {
            _service->setConfigYaml("standin-start-delay-ms: 1000\n" + devservice::DevService::defaultConfigYaml());
            pending = state->_control._toggle();
            QTRY_VERIFY_WITH_TIMEOUT(portOpen(7890), SettleLimit);
        } else {
            _service->setResponseDelay(400);
            if (step == "refresh")
                pending = state->_account.refresh();
            else if (step == "nodes")
                pending = state->_nodes.load();
            else if (step == "downloading")
                pending = state->_control._toggle();
            else {
                // The logout row needs a connection first, so that the logout has an engine to
                // stop and is still waiting when the state goes.
                connectNow(*state);
                pending = state->_logout();
            }
        }
        runs();
        // The probe row compares with this number later. A request for the reason of a loss would
        // raise it.
        const int before = int(_service->requests().size());

        state.reset();
        // Matters to the probe row, where it fails the held request after the state is gone. In
        // the other rows nothing is held and no probe is waiting.
        _origin->release(500);
        runTask(std::move(*pending));
        _service->setResponseDelay(0);

        if (step == "starting") {
            // A screen let go takes its connection with it: the start was
            // given up before the proxy was switched.
            QVERIFY(!runs().contains(EnableProxy));
            QVERIFY(!_connection->up());
            QCOMPARE(systemProxy(), UsersProxy);
        } else if (step == "probe") {
            // No reason was asked for.
            QCOMPARE(_service->requests().size(), before);
        } else if (step == "logout") {
            // The logout completes without its screen: the token is gone, although nobody is there
            // to be told.
            QVERIFY(!_client->hasToken());
        }
        // Not every row takes the connection down through the step it tests, so it is stopped here
        // before the port and the proxy are checked for all of them.
        runTask(_connection->stop());
        QVERIFY(!portOpen(9090));
        QCOMPARE(systemProxy(), UsersProxy);
    }
};

// Runs on a QCoreApplication: the timers, sockets and coroutines need an event loop, but no window
// system.
QTEST_GUILESS_MAIN(MainPageStateTest)
#include "tst_main_page_state.moc"
