// The tray of the real program on a desktop that has one: the client runs
// under Xvfb on a private session bus where the stand-in tray host
// (tools/tray_host) keeps the tray and shows notifications, signed in to the
// local service and connected through the stand-in core, with the recording
// helper as its "watchdog". Its close button hides it to the tray and keeps
// the connection; a loss comes as a notification; the menu follows the
// state; a second start brings the window back; quitting from the menu
// leaves no core and the user's proxy back. Its two checkable entries set
// how the program starts: with "开机启动" and "启动后自动连接" ticked, the
// start the computer makes (--autostart) shows no window, goes to the tray
// and connects with the remembered login.
#include "support/helper_fixture.h"
#include "support/program_run.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>


using namespace testsupport;

namespace {
constexpr int SettleLimit = 30000;
}

class ProgramTrayTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;
    QTcpServer _origin; // the page the alive check fetches: 204 while it listens
    QProcess _host;
    QStringList _hostLines;

    QString path(const QString &name) const { return _dir.filePath(name); }

    QStringList events() const { return eventLines(path("events.log")); }

    QMap<QString, QString> proxyValues() const { return recordedProxy(path("values.txt")); }

    // Processes running one of the test's programs, the core among them.
    QStringList ours() const { return processesUnder(_dir.path()); }

    // Sends a command to the tray host and returns its answer.
    QString ask(const QString &command)
    {
        const qsizetype before = _hostLines.size();
        _host.write((command + '\n').toUtf8());
        for (int waited = 0; waited < SettleLimit; waited += 50) {
            for (qsizetype i = before; i < _hostLines.size(); ++i) {
                const QString &line = _hostLines.at(i);
                if (line.startsWith("menu ") || line.startsWith("pressed ") || line.startsWith("error "))
                    return line;
            }
            QTest::qWait(50);
        }
        return {};
    }

    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"config", "data", "state", "cache"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString(folder).toUpper()), path(folder));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("RECORDING_HELPER_LOG", path("runs.log"));
        env.insert("RECORDING_HELPER_VALUES", path("values.txt"));
        env.insert("BRIVANE_DEV_EVENTS", path("events.log"));
        // The first of three hosts: no end-of-service notice.
        env.insert("BRIVANE_API_HOSTS", QStringList(3, _service->hostPort()).join(','));
        env.insert("BRIVANE_API_CA", _ca->caFile());
        env.insert("BRIVANE_PROBE_URL", QStringLiteral("http://127.0.0.1:%1/generate_204").arg(_origin.serverPort()));
        // The desktop's opener is the recording helper.
        env.insert("PATH", path("opener") + ':' + env.value("PATH"));
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "runs on a private session bus");
        _ca = std::make_unique<devservice::LocalCa>();
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        nlohmann::json me = devservice::DevService::demoMeData();
        me.erase("announcement");
        me.erase("trialBanner");
        _service->addAccount("demo@brivane.test", "brivane-demo", "token-demo", me);
        _service->setNodes(devservice::DevService::demoNodes());
        connect(&_origin, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _origin.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        QVERIFY(_origin.listen(QHostAddress::LocalHost));

        QVERIFY(QDir().mkpath(path("bin")));
        QVERIFY(QDir().mkdir(path("runtime")));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(copyExecutable(buildDir() + "/bin/brivane-vpn", path("bin/brivane-vpn")));
        QVERIFY(copyExecutable(RecordingHelper::program(), path("bin/watchdog")));
        QVERIFY(copyExecutable(buildDir() + "/bin/standin-core", path("bin/mihomo")));
        QVERIFY(QDir().mkpath(path("opener")));
        QVERIFY(copyExecutable(RecordingHelper::program(), path("opener/xdg-open")));

        connect(&_host, &QProcess::readyReadStandardOutput, this, [this] {
            while (_host.canReadLine())
                _hostLines.append(QString::fromUtf8(_host.readLine()).trimmed());
        });
        _host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _host.start(buildDir() + "/bin/brivane-tray-host", {});
        QTRY_VERIFY_WITH_TIMEOUT(_hostLines.contains("ready"), SettleLimit);
    }

    void cleanupTestCase()
    {
        _host.closeWriteChannel();
        if (!_host.waitForFinished(5000))
            _host.kill();
        killProcessesUnder(_dir.path());
    }

    void closeToTrayNotifyAndQuit()
    {
        QFile values(path("values.txt"));
        QVERIFY(values.open(QIODevice::WriteOnly | QIODevice::Truncate));
        values.write("ProxyEnable=1\nProxyServer=proxy.corp.example:3128\nProxyOverride=*.corp.example\n");
        values.close();

        QProcessEnvironment env = clientEnvironment();
        env.insert("BRIVANE_DEV_LOGIN", "demo@brivane.test:brivane-demo");
        env.insert("BRIVANE_DEV_CONNECT", "1");
        env.insert("BRIVANE_DEV_CLOSE_WHEN_CONNECTED", "1");
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start("xvfb-run", {"-a", "-s", "-screen 0 800x700x24", path("bin/brivane-vpn")});
        QVERIFY(client.waitForStarted(10000));

        // Its icon comes to the tray; connected, its close button hides the
        // window and the connection stays.
        QTRY_VERIFY_WITH_TIMEOUT(!_hostLines.filter(QRegularExpression("^item ")).isEmpty(), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(events().contains("window-hidden"), SettleLimit);
        QVERIFY(events().contains("connected"));
        QCOMPARE(client.state(), QProcess::Running);
        QCOMPARE(proxyValues().value("ProxyServer"), "127.0.0.1:7890");
        QCOMPARE(ours().filter("/mihomo").size(), 1);
        QCOMPARE(ask("menu"), "menu 断开|显示窗口|打开日志文件夹|☐ 开机启动|☐ 启动后自动连接|退出");

        // The internet goes away while the window is hidden: the tray tells.
        _origin.close();
        QTRY_VERIFY_WITH_TIMEOUT(_hostLines.contains("notify Brivane VPN\t连接已断开，请重新连接"), SettleLimit);
        QCOMPARE(proxyValues().value("ProxyServer"), "proxy.corp.example:3128");
        QTRY_COMPARE(ask("menu"), "menu 连接|显示窗口|打开日志文件夹|☐ 开机启动|☐ 启动后自动连接|退出");

        // Connect again from the tray, with the internet back.
        QVERIFY(_origin.listen(QHostAddress::LocalHost, _origin.serverPort()));
        QCOMPARE(ask("press 连接"), "pressed 连接");
        QTRY_COMPARE_WITH_TIMEOUT(ask("menu"), "menu 断开|显示窗口|打开日志文件夹|☐ 开机启动|☐ 启动后自动连接|退出", SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(proxyValues().value("ProxyServer"), "127.0.0.1:7890", SettleLimit);

        // The log folder, for support, opens from the menu.
        QCOMPARE(ask("press 打开日志文件夹"), "pressed 打开日志文件夹");
        QTRY_VERIFY_WITH_TIMEOUT(recordedRuns(path("runs.log")).contains(QStringList{path("data/Brivane/BrivaneVPN/logs")}),
                                 SettleLimit);

        // A second start of the program brings the window back.
        QProcess second;
        second.setProcessEnvironment(clientEnvironment());
        second.start("xvfb-run", {"-a", path("bin/brivane-vpn")});
        QVERIFY(second.waitForFinished(SettleLimit));
        QTRY_VERIFY_WITH_TIMEOUT(events().contains("raise"), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(events().lastIndexOf("window-shown") > events().lastIndexOf("window-hidden"),
                                 SettleLimit);

        // Quit from the tray: the connection goes first.
        QCOMPARE(ask("press 退出"), "pressed 退出");
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, SettleLimit);
        QCOMPARE(client.exitCode(), 0);
        const auto after = proxyValues();
        QCOMPARE(after.value("ProxyEnable"), "1");
        QCOMPARE(after.value("ProxyServer"), "proxy.corp.example:3128");
        QCOMPARE(after.value("ProxyOverride"), "*.corp.example");
        QCOMPARE(ours(), QStringList{});
    }

    void startWithTheComputer()
    {
        // A keyring on this bus, so that the login is remembered; its files
        // are the test's own.
        QProcess keyring;
        QProcessEnvironment keyringEnv = clientEnvironment();
        keyring.setProcessEnvironment(keyringEnv);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
        QVERIFY(keyring.waitForStarted(10000));
        keyring.write("brivane-test");
        keyring.closeWriteChannel();
        QVERIFY(keyring.waitForFinished(SettleLimit));
        QVERIFY(writeRecordedProxy(path("values.txt"), UsersProxy));
        QFile::remove(path("events.log"));

        // Signed in by hand, the password remembered; both entries off at
        // first, then ticked in the tray.
        QProcessEnvironment env = clientEnvironment();
        env.insert("BRIVANE_DEV_LOGIN", "demo@brivane.test:brivane-demo");
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qsizetype items = _hostLines.filter(QRegularExpression("^item ")).size();
        client.start("xvfb-run", {"-a", "-s", "-screen 0 800x700x24", path("bin/brivane-vpn")});
        QVERIFY(client.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(events().contains("main-screen"), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(_hostLines.filter(QRegularExpression("^item ")).size() > items, SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(ask("menu"), "menu 连接|显示窗口|打开日志文件夹|☐ 开机启动|☐ 启动后自动连接|退出", SettleLimit);
        const QString entry = path("config/autostart/brivane-vpn.desktop");
        QVERIFY(!QFile::exists(entry));

        QCOMPARE(ask("press 开机启动"), "pressed 开机启动");
        QTRY_COMPARE_WITH_TIMEOUT(ask("menu"), "menu 连接|显示窗口|打开日志文件夹|☑ 开机启动|☐ 启动后自动连接|退出", SettleLimit);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        file.close();
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")),
                 QStringList{"Exec=\"" + path("bin/brivane-vpn") + "\" --autostart"});
        // The logon repair keeps its own entry.
        QVERIFY(QFile::exists(path("config/autostart/BrivaneVPN-StaleProxyFix.desktop")));
        QCOMPARE(ask("press 启动后自动连接"), "pressed 启动后自动连接");
        QTRY_COMPARE_WITH_TIMEOUT(ask("menu"), "menu 连接|显示窗口|打开日志文件夹|☑ 开机启动|☑ 启动后自动连接|退出", SettleLimit);
        QCOMPARE(ask("press 退出"), "pressed 退出");
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, SettleLimit);
        QCOMPARE(client.exitCode(), 0);

        // The computer starts it at logon: no window, an icon in the tray,
        // and connected.
        QFile::remove(path("events.log"));
        QProcess started;
        started.setProcessEnvironment(clientEnvironment());
        started.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qsizetype itemsBefore = _hostLines.filter(QRegularExpression("^item ")).size();
        started.start("xvfb-run", {"-a", "-s", "-screen 0 800x700x24", path("bin/brivane-vpn"), "--autostart"});
        QVERIFY(started.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(events().contains("connected"), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(_hostLines.filter(QRegularExpression("^item ")).size() > itemsBefore, SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(ask("menu"), "menu 断开|显示窗口|打开日志文件夹|☑ 开机启动|☑ 启动后自动连接|退出", SettleLimit);
        QCOMPARE(proxyValues().value("ProxyServer"), "127.0.0.1:7890");
        QCOMPARE(ours().filter("/mihomo").size(), 1);
        QVERIFY(!events().contains("first-frame"));

        // The window comes when asked for; the connection stays.
        QCOMPARE(ask("press 显示窗口"), "pressed 显示窗口");
        QTRY_VERIFY_WITH_TIMEOUT(events().contains("first-frame"), SettleLimit);
        QCOMPARE(ask("menu"), "menu 断开|显示窗口|打开日志文件夹|☑ 开机启动|☑ 启动后自动连接|退出");

        QCOMPARE(ask("press 退出"), "pressed 退出");
        QTRY_COMPARE_WITH_TIMEOUT(started.state(), QProcess::NotRunning, SettleLimit);
        QCOMPARE(started.exitCode(), 0);
        QCOMPARE(proxyValues(), UsersProxy);
        QCOMPARE(ours(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(ProgramTrayTest)
#include "tst_program_tray.moc"
