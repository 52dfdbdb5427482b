// The application root in-process: signed in to the local service and
// connected through the stand-in core, with the recording helper as
// "watchdog". The tray's menu follows the main screen's state; closing the
// window while connected hides it to the tray and keeps the connection, and
// closing it idle ends the program; quitting from the tray, closing on a
// desktop without a tray, and the end of the desktop session take the
// connection down first: no core left, the user's proxy back. There is one
// connection whatever the screen: a logout in the middle of a connect leaves
// nothing that reaches into the next login's connection. With "启动后自动
// 连接", a start signs in with the remembered login and connects by itself,
// unless the last connection was lost or taken over.
#include "ovrin_app.h"
#include "tray_icon_provider.h"
#include "tray_state.h"

#include "api/api_client.h"
#include "launch_options.h"
#include "support/helper_fixture.h"
#include "support/program_run.h"
#include "support/run_task.h"
#include "util/credential_store.h"
#include "util/preferences.h"
#include "util/proxy_journal.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

using namespace testsupport;

namespace {

constexpr int SettleLimit = 30000;

const QStringList EnableProxy{"--reg", "set", "ProxyServer", "127.0.0.1:7890"};

} // namespace

class AppLifecycleTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;
    ApiClient::Options _options; // _client's
    quint16 _port = 0;           // the service's, while it is closed
    std::unique_ptr<ApiClient> _client;
    // The page the alive check fetches through the core: 204 to every
    // request while it listens.
    QTcpServer _origin;
    quint16 _originPort = 0; // the probe's address names it; kept across closes

    void listenOrigin()
    {
        QVERIFY(_origin.listen(QHostAddress::LocalHost, _originPort));
        _originPort = _origin.serverPort();
    }

    QMap<QString, QString> systemProxy() const { return recordedProxy(_recording.values); }
    void writeUsersProxy() { QVERIFY(writeRecordedProxy(_recording.values, UsersProxy)); }

    // The application root with its window on the login screen.
    std::unique_ptr<OvrinApp> startApp()
    {
        auto app = std::make_unique<OvrinApp>(*_client);
        if (!app->start() || !QTest::qWaitForWindowExposed(app->window()))
            return {};
        return app;
    }

    static void logIn(OvrinApp &app)
    {
        QTRY_VERIFY(app.loginPage());
        app.loginPage()->setEmail(QStringLiteral("demo@brivane.test"));
        app.loginPage()->setPassword(QStringLiteral("brivane-demo"));
        app.loginPage()->setRemember(false);
        app.loginPage()->submit();
        QTRY_VERIFY_WITH_TIMEOUT(app.mainPage(), SettleLimit);
    }

    void connectNow(OvrinApp &app)
    {
        app.tray()->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(app.mainPage()->connected() && !app.mainPage()->connecting(), SettleLimit);
        QVERIFY2(!app.mainPage()->hasError(), qPrintable(app.mainPage()->error()));
        QCOMPARE(systemProxy().value("ProxyServer"), "127.0.0.1:7890");
    }

    // Nothing of a connection left: no core, the user's own proxy exactly,
    // no journal.
    void verifyDown()
    {
        QVERIFY(!portOpen(7890));
        QVERIFY(!portOpen(9090));
        QCOMPARE(systemProxy(), UsersProxy);
        QVERIFY(!QFile::exists(ProxyJournal::defaultPath()));
    }

    // Quits, or waits for the end already asked for, and checks that
    // nothing is left.
    void verifyEnded(OvrinApp &app, QSignalSpy &finished)
    {
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, SettleLimit);
        QVERIFY(!app.window()->isVisible());
        verifyDown();
    }

    // Presses 连接 and waits for the connect to reach the moment named:
    // "core" the core started but not answering yet, "switch" the system
    // proxy being switched (through a slow helper), "connected" done.
    void connectUntil(OvrinApp &app, const QString &moment)
    {
        if (moment == "core")
            _service->setConfigYaml("standin-start-delay-ms: 1500\n" + devservice::DevService::defaultConfigYaml());
        else if (moment == "switch")
            qputenv("RECORDING_HELPER_SLOW", "set ProxyServer=600");
        _recording.takeRuns();
        app.mainPage()->toggle();
        if (moment == "core")
            QTRY_VERIFY_WITH_TIMEOUT(portOpen(7890), SettleLimit);
        else if (moment == "switch")
            QTRY_VERIFY_WITH_TIMEOUT(_recording.peekRuns().contains(EnableProxy), SettleLimit);
        else
            QTRY_VERIFY_WITH_TIMEOUT(app.mainPage()->connected() && !app.mainPage()->connecting(), SettleLimit);
    }

    // Remembers the demo login, its password only when `password`, and turns
    // on "启动后自动连接" with `lastEnd` kept as the last connection's end
    // (none when empty). False where no protected store keeps a password,
    // and when the store fails otherwise, which fails the test.
    bool rememberForConnectOnStart(bool password, const QString &lastEnd)
    {
        const CredentialStore credentials;
        try {
            runTask(password ? credentials.write(QStringLiteral("brivane-demo")) : credentials.remove());
        } catch (const CredentialStoreError &error) {
            [&error] { QVERIFY2(error.noStore(), qPrintable(error.message())); }();
            return false;
        }
        Preferences preferences;
        preferences.setText(QString::fromLatin1(LoginPageState::RememberEmailKey), QStringLiteral("demo@brivane.test"));
        preferences.setInteger(QString::fromLatin1(ConnectOnStart::OptionKey), 1);
        if (lastEnd.isEmpty())
            preferences.remove(QString::fromLatin1(ConnectOnStart::LastEndKey));
        else
            preferences.setText(QString::fromLatin1(ConnectOnStart::LastEndKey), lastEnd);
        return true;
    }

    void forgetConnectOnStart()
    {
        Preferences preferences;
        preferences.remove(QString::fromLatin1(ConnectOnStart::OptionKey));
        preferences.remove(QString::fromLatin1(LoginPageState::RememberEmailKey));
        try {
            runTask(CredentialStore().remove());
        } catch (const CredentialStoreError &) {
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        QVERIFY(copyExecutable(RecordingHelper::program(),
                               besideProgram(platform::executableName(QStringLiteral("watchdog")))));
        QVERIFY(copyExecutable(buildDir() + QStringLiteral("/bin/standin-core"),
                               besideProgram(platform::coreImageName())));
        QVERIFY2(!portOpen(9090) && !portOpen(7890), "ports 9090 and 7890 must be free");
        connect(&_origin, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _origin.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        listenOrigin();
        qputenv("BRIVANE_PROBE_URL",
                QStringLiteral("http://127.0.0.1:%1/generate_204").arg(_origin.serverPort()).toUtf8());

        _ca = std::make_unique<devservice::LocalCa>();
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        nlohmann::json me = devservice::DevService::demoMeData();
        me.erase("announcement");
        me.erase("trialBanner");
        _service->addAccount("demo@brivane.test", "brivane-demo", QString(), me);
        _service->setNodes(devservice::DevService::demoNodes());

        ApiClient::Options options;
        // The first of three hosts: no end-of-service notice.
        options.hosts = QStringList{_service->hostPort(), _service->hostPort(), _service->hostPort()};
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _dir.filePath(QStringLiteral("prefs.ini"));
        _options = options;
        _client = std::make_unique<ApiClient>(options);
    }

    void init()
    {
        qunsetenv("RECORDING_HELPER_SLOW");
        _service->setConfigYaml(devservice::DevService::defaultConfigYaml());
        writeUsersProxy();
        if (!_origin.isListening())
            listenOrigin();
    }

    // The program compiles the window's QML in the background while its
    // start-up runs: the window opens from that engine once it has loaded,
    // and an engine that goes while it compiles (the program ending then)
    // leaves nothing waiting on it.
    void engineCompiledInTheBackground()
    {
        auto gone = OvrinApp::prepareEngine(OvrinApp::Loading::InBackground);
        QVERIFY(gone->root->isLoading());
        QCoro::Task<> waiting = gone->loaded();
        QVERIFY(!waiting.isReady());
        gone.reset();
        QVERIFY(waiting.isReady());

        auto engine = OvrinApp::prepareEngine(OvrinApp::Loading::InBackground);
        runTask(engine->loaded());
        QVERIFY(engine->root->isReady());
        QVERIFY(engine->loginView->isReady());
        auto app = std::make_unique<OvrinApp>(*_client);
        QVERIFY(app->start(std::move(engine)));
        QVERIFY(QTest::qWaitForWindowExposed(app->window()));
        QVERIFY(app->loginPage());
    }

    // The menu follows the main screen's state: nothing to connect while
    // signed out; connect, its disabled entry while connecting, disconnect.
    void menuFollowsTheState()
    {
        auto app = startApp();
        QVERIFY(app);
        TrayState &tray = *app->tray();
        QVERIFY(!tray.toggleVisible());
        QCOMPARE(tray.status(), TrayState::Status::Idle);
        QCOMPARE(tray.toolTip(), "Brivane VPN · 未登录");
        QCOMPARE(tray.iconSource(), "image://tray/idle");

        QSignalSpy changed(&tray, &TrayState::changed);
        logIn(*app);
        QVERIFY(changed.size() > 0);
        QVERIFY(tray.toggleVisible());
        QVERIFY(tray.toggleEnabled());
        QCOMPARE(tray.toggleText(), "连接");
        QCOMPARE(tray.toolTip(), "Brivane VPN · 未连接");

        tray.toggle();
        QCOMPARE(tray.status(), TrayState::Status::Connecting);
        QVERIFY(!tray.toggleEnabled());
        QCOMPARE(tray.iconSource(), "image://tray/connecting");
        QCOMPARE(tray.toolTip(), "Brivane VPN · 连接中…");
        tray.toggle(); // ignored, as the round button ignores it
        QTRY_COMPARE_WITH_TIMEOUT(tray.status(), TrayState::Status::Connected, SettleLimit);
        QVERIFY(tray.toggleEnabled());
        QCOMPARE(tray.toggleText(), "断开");
        QCOMPARE(tray.iconSource(), "image://tray/connected");
        // The screen and the tray agree.
        QCOMPARE(app->mainPage()->toggleCaption(), tray.toggleText());

        tray.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(tray.status(), TrayState::Status::Idle, SettleLimit);
        QCOMPARE(tray.toggleText(), "连接");
        QCOMPARE(systemProxy(), UsersProxy);

        app->mainPage()->logout();
        QTRY_VERIFY(app->loginPage());
        QVERIFY(!tray.toggleVisible());

        QSignalSpy finished(app.get(), &OvrinApp::finished);
        tray.quit();
        verifyEnded(*app, finished);
    }

    // Closing while connected hides the window to the tray and keeps the
    // connection; a second start brings the window back; quitting from the
    // tray disconnects first.
    void closeToTrayThenQuit()
    {
        auto app = startApp();
        QVERIFY(app);
        app->tray()->setAvailable(true);
        logIn(*app);
        connectNow(*app);

        QSignalSpy finished(app.get(), &OvrinApp::finished);
        app->window()->close();
        QTRY_VERIFY(!app->window()->isVisible());
        QVERIFY(!app->windowSeen());
        QCOMPARE(finished.size(), 0);
        QVERIFY(app->mainPage()->connected());
        QVERIFY(portOpen(7890));

        app->raise(); // what a second start of the program asks for
        QTRY_VERIFY(app->window()->isVisible());
        QVERIFY(app->mainPage()->connected());

        app->window()->close();
        QTRY_VERIFY(!app->window()->isVisible());
        app->tray()->quit();
        verifyEnded(*app, finished);
    }

    // While the window cannot be seen, a loss of the connection also comes
    // as a desktop notification; while it can, the snack bar is enough.
    void notificationsWhileHidden()
    {
        auto app = startApp();
        QVERIFY(app);
        app->tray()->setAvailable(true);
        logIn(*app);
        connectNow(*app);
        QSignalSpy notify(app->tray(), &TrayState::notify);

        app->window()->close();
        QTRY_VERIFY(!app->window()->isVisible());
        _origin.close(); // the internet goes away: the next probe fails
        QTRY_COMPARE_WITH_TIMEOUT(notify.size(), 1, SettleLimit);
        QCOMPARE(notify.at(0).at(0).toString(), "Brivane VPN");
        QCOMPARE(notify.at(0).at(1).toString(), "连接已断开，请重新连接");
        QVERIFY(!app->mainPage()->connected());
        QCOMPARE(systemProxy(), UsersProxy);

        // Shown again: the screen's own snack bar tells.
        listenOrigin();
        app->raise();
        QTRY_VERIFY(app->window()->isVisible());
        app->mainPage()->dismissSnackBar();
        connectNow(*app);
        _origin.close();
        QTRY_VERIFY_WITH_TIMEOUT(!app->mainPage()->connected(), SettleLimit);
        QTRY_VERIFY(app->mainPage()->snackBarVisible());
        QCOMPARE(notify.size(), 1);

        // Closing while idle ends the program, tray or not.
        QSignalSpy finished(app.get(), &OvrinApp::finished);
        app->window()->close();
        verifyEnded(*app, finished);
    }

    // A desktop without a tray: closing the window disconnects and ends the
    // program.
    void closeWithoutTray()
    {
        auto app = startApp();
        QVERIFY(app);
        QVERIFY(!app->tray()->available());
        logIn(*app);
        connectNow(*app);
        QSignalSpy finished(app.get(), &OvrinApp::finished);
        app->window()->close();
        verifyEnded(*app, finished);
    }

    // Quitting while the system proxy is being switched on: the switch
    // finishes, then the user's own proxy comes back, whole.
    void quitDuringSwitchOn_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("退出 in the tray") << true;
        QTest::newRow("closing the window, no tray") << false;
    }

    void quitDuringSwitchOn()
    {
        QFETCH(bool, tray);
        auto app = startApp();
        QVERIFY(app);
        app->tray()->setAvailable(tray);
        logIn(*app);
        connectUntil(*app, "switch");
        QSignalSpy finished(app.get(), &OvrinApp::finished);
        if (tray)
            app->tray()->quit();
        else
            app->window()->close();
        verifyEnded(*app, finished);
    }

    // A logout at each moment of a connect, then a new login and connect at
    // once: the new connection stays up, through its alive checks, and every
    // end gives the user's own proxy back.
    void logoutWhileConnecting_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("before the core answers") << "core";
        QTest::newRow("during the switch-on") << "switch";
        QTest::newRow("right after") << "connected";
    }

    void logoutWhileConnecting()
    {
        QFETCH(QString, moment);
        auto app = startApp();
        QVERIFY(app);
        logIn(*app);
        connectUntil(*app, moment);

        app->mainPage()->logout();
        // The login screen comes once the connection is fully down.
        QTRY_VERIFY_WITH_TIMEOUT(app->loginPage(), SettleLimit);
        verifyDown();

        qunsetenv("RECORDING_HELPER_SLOW");
        _service->setConfigYaml(devservice::DevService::defaultConfigYaml());
        logIn(*app);
        connectNow(*app);
        // Two alive checks later (every 5 s), nothing of the first attempt
        // has reached into this connection.
        const QDeadlineTimer checks(11000);
        while (!checks.hasExpired()) {
            QTest::qWait(250);
            QVERIFY2(app->mainPage()->connected(), "the new connection was lost");
        }
        QVERIFY(!app->mainPage()->snackBarVisible());
        QVERIFY(portOpen(9090));
        QCOMPARE(systemProxy().value("ProxyServer"), "127.0.0.1:7890");

        app->mainPage()->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!app->mainPage()->connected(), SettleLimit);
        verifyDown();
        QSignalSpy finished(app.get(), &OvrinApp::finished);
        app->quit();
        verifyEnded(*app, finished);
    }

    // The desktop session ends while the window is hidden to the tray, the
    // usual case while connected: the connection is down before the
    // session manager is answered.
    void sessionEndWhileHidden()
    {
        auto app = startApp();
        QVERIFY(app);
        app->tray()->setAvailable(true);
        logIn(*app);
        connectNow(*app);
        app->window()->close();
        QTRY_VERIFY(!app->window()->isVisible());
        QVERIFY(app->mainPage()->connected());

        app->endSession();
        QVERIFY(app->hasFinished());
        verifyDown();
    }

    // "启动后自动连接" at start: signed in with the remembered login and
    // connected as the round button connects, also when the computer
    // started the program (whose window, hidden at first, shows on this
    // desktop without a tray); never after a loss or a kick, nor without a
    // remembered password. How the connection ends is kept for the next
    // start.
    void connectOnStart_data()
    {
        QTest::addColumn<bool>("byComputer");
        QTest::addColumn<QString>("lastEnd"); // empty: none kept
        QTest::addColumn<bool>("password");   // remembered with the e-mail
        QTest::addColumn<bool>("hidden");     // the window made hidden, for the tray
        QTest::addColumn<bool>("connects");
        QTest::newRow("started by the user") << false << "normal" << true << false << true;
        QTest::newRow("started by the computer") << true << "" << true << true << true;
        QTest::newRow("after a kick") << false << "kicked" << true << false << false;
        QTest::newRow("by the computer after a loss") << true << "lost" << true << false << false;
        QTest::newRow("by the computer, no password remembered") << true << "normal" << false << true << false;
    }

    void connectOnStart()
    {
        QFETCH(bool, byComputer);
        QFETCH(QString, lastEnd);
        QFETCH(bool, password);
        QFETCH(bool, hidden);
        QFETCH(bool, connects);
        auto reset = qScopeGuard([this] { forgetConnectOnStart(); });
        if (!rememberForConnectOnStart(password, lastEnd)) {
            if (QTest::currentTestFailed())
                return;
            QSKIP("no protected store to remember the password in");
        }

        auto app = std::make_unique<OvrinApp>(*_client);
        QVERIFY(app->start({}, LaunchOptions{byComputer}));
        // A window made hidden shows on this desktop, which has no tray: once
        // that is known, which may be before start() returns. (The program's
        // test with a tray sees it stay hidden.)
        if (!hidden)
            QVERIFY(app->window()->isVisible());
        QSignalSpy finished(app.get(), &OvrinApp::finished);
        if (!connects) {
            // The remembered values come, and nothing more: the user signs in.
            QTRY_COMPARE_WITH_TIMEOUT(app->loginPage()->email(), "demo@brivane.test", SettleLimit);
            QVERIFY(!app->loginPage()->busy());
            QTRY_VERIFY(app->window()->isVisible());
            QCOMPARE(ConnectOnStart::fromPreferences().lastEnd.value_or(QString()), lastEnd);
            app->quit();
            verifyEnded(*app, finished);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(app->mainPage(), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(app->mainPage()->connected() && !app->mainPage()->connecting(), SettleLimit);
        QVERIFY2(!app->mainPage()->hasError(), qPrintable(app->mainPage()->error()));
        QCOMPARE(systemProxy().value("ProxyServer"), "127.0.0.1:7890");
        QTRY_VERIFY(app->window()->isVisible()); // no tray here

        // The user disconnects: an end that the next start connects after.
        app->tray()->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!app->mainPage()->connected(), SettleLimit);
        QCOMPARE(ConnectOnStart::fromPreferences().lastEnd.value_or(QString()), "normal");
        app->quit();
        verifyEnded(*app, finished);
    }

    // At a start by the computer the network may come up after the
    // program: a sign-in by itself that reaches no host is made again after
    // a wait, a few times, and the program connects once the service
    // answers; a sign-in that never reaches it leaves the login screen
    // with its error line after the last try.
    void connectOnStartWaitsForTheNetwork_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("the service comes back") << true;
        QTest::newRow("it never does") << false;
    }

    void connectOnStartWaitsForTheNetwork()
    {
        QFETCH(bool, comesBack);
        auto reset = qScopeGuard([this] {
            forgetConnectOnStart();
            if (!_service->port())
                _service->listen(_port);
        });
        if (!rememberForConnectOnStart(true, QString())) {
            if (QTest::currentTestFailed())
                return;
            QSKIP("no protected store to remember the password in");
        }

        // A client of its own: its failover moves on from the first host.
        ApiClient::Options options = _options;
        options.preferencesFile = _dir.filePath(QStringLiteral("network-prefs.ini"));
        QFile::remove(options.preferencesFile);
        ApiClient client(options);
        _port = _service->port();
        _service->close();

        auto app = std::make_unique<OvrinApp>(client);
        app->setSignInRetryWaits({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
        QVERIFY(app->start({}, LaunchOptions{true}));
        QSignalSpy finished(app.get(), &OvrinApp::finished);
        LoginPageState *login = app->loginPage();
        QVERIFY(login);
        QSignalSpy busy(login, &LoginPageState::busyChanged);
        // The first sign-in finds nothing listening.
        QTRY_VERIFY_WITH_TIMEOUT(login->hasError() && login->unreachable(), SettleLimit);
        if (comesBack) {
            QVERIFY(_service->listen(_port));
            QTRY_VERIFY_WITH_TIMEOUT(app->mainPage(), SettleLimit);
            QTRY_VERIFY_WITH_TIMEOUT(app->mainPage()->connected() && !app->mainPage()->connecting(), SettleLimit);
            app->tray()->toggle();
            QTRY_VERIFY_WITH_TIMEOUT(!app->mainPage()->connected(), SettleLimit);
        } else {
            // Three sign-ins in all, then the screen is left to the user.
            QTRY_COMPARE_WITH_TIMEOUT(busy.count(), 6, SettleLimit);
            QTest::qWait(1000);
            QCOMPARE(busy.count(), 6);
            QVERIFY(!login->busy());
            QVERIFY(login->unreachable());
            QCOMPARE(app->loginPage(), login);
            QVERIFY(app->window()->isVisible());
        }
        app->quit();
        verifyEnded(*app, finished);
    }

    // The icon for each state, drawn at the size asked for.
    void icons()
    {
        TrayIconProvider provider;
        QSize size;
        const QImage idle = provider.requestImage("idle", &size, QSize(22, 22));
        QCOMPARE(size, QSize(22, 22));
        const QImage connected = TrayIconProvider::draw("connected", 64);
        const QImage connecting = TrayIconProvider::draw("connecting", 64);
        // The status dot at the lower right tells them apart.
        QCOMPARE(connected.pixelColor(52, 52), QColor::fromRgba(0xFF34D399));
        QCOMPARE(connecting.pixelColor(52, 52), QColor::fromRgba(0xFFFBBF24));
        QCOMPARE(TrayIconProvider::draw("idle", 64).pixelColor(52, 52), QColor::fromRgba(0xFF8B96BB));
        QVERIFY(!idle.isNull());
    }
};

QTEST_MAIN(AppLifecycleTest)
#include "tst_app_lifecycle.moc"
