// The tray's state on its own: it follows the main screen state it is given,
// asks the program for what its menu offers, repeats the connection's
// notices while the window cannot be seen, and shows and changes how the
// program starts. The preference store and the autostart folder are the
// test's own.
#include "tray_state.h"

#include "api/api_client.h"
#include "engine/connection.h"
#include "launch_options.h"
#include "pages/main_page.h"
#include "startup.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "util/support_log.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace testsupport;

class TrayStateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ApiClient> _client; // made once the folders are the test's own
    Connection _connection{MihomoEngine::Options{}};

    static QString preferencesFile()
    {
        return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Brivane/BrivaneVPN.conf"));
    }

    static QVariant stored(const char *key)
    {
        return QSettings(preferencesFile(), QSettings::IniFormat).value(QLatin1String(key));
    }

    static void store(const char *key, const QVariant &value)
    {
        QSettings settings(preferencesFile(), QSettings::IniFormat);
        if (value.isValid())
            settings.setValue(QLatin1String(key), value);
        else
            settings.remove(QLatin1String(key));
    }


    static void setConnection(MainPageState &page, bool connecting, bool connected)
    {
        page._control._setConnecting(connecting);
        page._control._setConnected(connected);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _client = std::make_unique<ApiClient>(ApiClient::Options{});
    }

    // Signed out, then each state of the connection on the main screen.
    void followsThePage()
    {
        TrayState tray;
        QVERIFY(!tray.toggleVisible());
        QCOMPARE(tray.status(), TrayState::Status::Idle);
        QCOMPARE(tray.toolTip(), "Brivane VPN · 未登录");
        QCOMPARE(tray.iconSource(), "image://tray/idle");

        auto page = std::make_unique<MainPageState>(*_client, _connection, MainPageState::Options{});
        QSignalSpy changed(&tray, &TrayState::changed);
        tray.setPage(page.get());
        QCOMPARE(changed.size(), 1);
        QVERIFY(tray.toggleVisible() && tray.toggleEnabled());
        QCOMPARE(tray.toggleText(), "连接");
        QCOMPARE(tray.toolTip(), "Brivane VPN · 未连接");

        setConnection(*page, true, false);
        QCOMPARE(tray.status(), TrayState::Status::Connecting);
        QVERIFY(!tray.toggleEnabled());
        QCOMPARE(tray.iconSource(), "image://tray/connecting");
        QCOMPARE(tray.toolTip(), "Brivane VPN · 连接中…");
        setConnection(*page, true, true); // finishing: still connecting
        QCOMPARE(tray.status(), TrayState::Status::Connecting);
        setConnection(*page, false, true);
        QCOMPARE(tray.status(), TrayState::Status::Connected);
        QCOMPARE(tray.toggleText(), "断开");
        QCOMPARE(tray.iconSource(), "image://tray/connected");
        QCOMPARE(changed.size(), 4);

        // The page going (a logout) leaves the tray signed out.
        page.reset();
        QVERIFY(!tray.toggleVisible());
        QCOMPARE(tray.status(), TrayState::Status::Idle);
    }

    // The menu's entries are requests for the program; connect or
    // disconnect only while signed in.
    void requests()
    {
        TrayState tray;
        QSignalSpy toggle(&tray, &TrayState::toggleRequested);
        QSignalSpy show(&tray, &TrayState::showWindowRequested);
        QSignalSpy quit(&tray, &TrayState::quitRequested);
        tray.toggle();
        QCOMPARE(toggle.size(), 0);
        MainPageState page(*_client, _connection, MainPageState::Options{});
        tray.setPage(&page);
        tray.toggle();
        tray.showWindow();
        tray.quit();
        QCOMPARE(toggle.size(), 1);
        QCOMPARE(show.size(), 1);
        QCOMPARE(quit.size(), 1);
    }

    // 打开日志文件夹 hands the log's folder to the desktop's opener, with
    // the folder as its only argument; where none can open it, the log says
    // so and nothing else happens.
    void openLogFolder()
    {
        using namespace testsupport;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString logs = dir.filePath(QStringLiteral("logs"));
        QVERIFY(SupportLog::open(logs));
        auto closeLog = qScopeGuard([] { SupportLog::close(); });
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(copyExecutable(RecordingHelper::program(), bin + QStringLiteral("/xdg-open")));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8());
        auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
        RecordingHelper recorder;
        recorder.setUp(dir);

        QVERIFY(runTask(TrayState::_openLogFolder()));
        QCOMPARE(recorder.takeRuns(), (QList<QStringList>{{logs}}));

        QFile::remove(bin + QStringLiteral("/xdg-open"));
        QVERIFY(!runTask(TrayState::_openLogFolder()));
        QFile log(logs + QStringLiteral("/brivane.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("[tray] the log folder could not be opened"));
    }

    // A notice of the connection comes as a notification only while the
    // window cannot be seen: hidden or minimised.
    void noticesWhileHidden()
    {
        TrayState tray;
        QWindow window;
        tray.setWindow(&window);
        MainPageState page(*_client, _connection, MainPageState::Options{});
        tray.setPage(&page);
        QSignalSpy notify(&tray, &TrayState::notify);

        emit page.connectionNotice(QStringLiteral("连接已断开，请重新连接"));
        QCOMPARE(notify.size(), 1);
        QCOMPARE(notify.at(0).at(0).toString(), "Brivane VPN");
        QCOMPARE(notify.at(0).at(1).toString(), "连接已断开，请重新连接");

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        emit page.connectionNotice(QStringLiteral("seen"));
        QCOMPARE(notify.size(), 1);

        window.showMinimized();
        QTRY_VERIFY(window.windowStates() & Qt::WindowMinimized);
        emit page.connectionNotice(QStringLiteral("minimised"));
        QCOMPARE(notify.size(), 2);
    }

    // The two check marks show what the store keeps and what is registered
    // (read when the tray icon is made, not before); each entry turns its
    // choice over, writing the store and, for 开机启动, the entry naming
    // this program. The logon repair's entry stays as it was.
    void launchSettings_data()
    {
        QTest::addColumn<QVariant>("startChoice"); // as stored; invalid: none
        QTest::addColumn<bool>("entryInPlace");
        QTest::addColumn<QVariant>("connectChoice");
        QTest::addColumn<bool>("startChecked");
        QTest::addColumn<bool>("connectChecked");
        QTest::newRow("off by default") << QVariant() << false << QVariant() << false << false;
        QTest::newRow("both chosen") << QVariant(1) << true << QVariant(1) << true << true;
        QTest::newRow("chosen, the entry gone since") << QVariant(1) << false << QVariant(0) << false << false;
        QTest::newRow("an entry the store does not know of") << QVariant(0) << true << QVariant(1) << true << true;
    }

    void launchSettings()
    {
        QFETCH(QVariant, startChoice);
        QFETCH(bool, entryInPlace);
        QFETCH(QVariant, connectChoice);
        QFETCH(bool, startChecked);
        QFETCH(bool, connectChecked);
        const QByteArray repair = startup::autostartEntry(QStringLiteral("/opt/brivane/watchdog")).toUtf8();
        QVERIFY(writeFileContent(startup::autostartFile(), repair));
        QFile::remove(startup::startFile());
        if (entryInPlace)
            QVERIFY(writeFileContent(startup::startFile(),
                                     startup::startFileEntry(QCoreApplication::applicationFilePath()).toUtf8()));
        store(startup::StartWithComputerKey, startChoice);
        store(ConnectOnStart::OptionKey, connectChoice);

        TrayState tray;
        QVERIFY(!tray.startWithComputer() && !tray.connectOnStart());
        QSignalSpy changed(&tray, &TrayState::launchSettingsChanged);
        tray.loadLaunchSettings();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(tray.startWithComputer(), startChecked);
        QCOMPARE(tray.connectOnStart(), connectChecked);

        for (int round = 0; round < 2; ++round) {
            const bool start = !tray.startWithComputer();
            tray.toggleStartWithComputer();
            QCOMPARE(tray.startWithComputer(), start);
            QCOMPARE(startup::startsWithComputer(), start);
            QCOMPARE(QFile::exists(startup::startFile()), start);
            QCOMPARE(stored(startup::StartWithComputerKey).toInt(), int(start));

            const bool connect = !tray.connectOnStart();
            tray.toggleConnectOnStart();
            QCOMPARE(tray.connectOnStart(), connect);
            QCOMPARE(stored(ConnectOnStart::OptionKey).toInt(), int(connect));
            QCOMPARE(ConnectOnStart::fromPreferences().option, connect);
        }
        QCOMPARE(changed.size(), 5);
        QCOMPARE(fileContent(startup::autostartFile()), repair);
    }
};

QTEST_MAIN(TrayStateTest)
#include "tst_tray_state.moc"
