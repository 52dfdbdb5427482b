// The tray's state on its own: it follows the main screen state it is given,
// asks the program for what its menu offers, and repeats the connection's
// notices while the window cannot be seen.
#include "tray_state.h"

#include "api/api_client.h"
#include "engine/connection.h"
#include "pages/main_page.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "util/support_log.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

class TrayStateTest : public QObject
{
    Q_OBJECT

    ApiClient _client{ApiClient::Options{}};
    Connection _connection{MihomoEngine::Options{}};

    static void setConnection(MainPageState &page, bool connecting, bool connected)
    {
        page._control._setConnecting(connecting);
        page._control._setConnected(connected);
    }

private slots:
    // Signed out, then each state of the connection on the main screen.
    void followsThePage()
    {
        TrayState tray;
        QVERIFY(!tray.toggleVisible());
        QCOMPARE(tray.status(), TrayState::Status::Idle);
        QCOMPARE(tray.toolTip(), "Brivane VPN · 未登录");
        QCOMPARE(tray.iconSource(), "image://tray/idle");

        auto page = std::make_unique<MainPageState>(_client, _connection, MainPageState::Options{});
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
        MainPageState page(_client, _connection, MainPageState::Options{});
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
        MainPageState page(_client, _connection, MainPageState::Options{});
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
};

QTEST_MAIN(TrayStateTest)
#include "tst_tray_state.moc"
