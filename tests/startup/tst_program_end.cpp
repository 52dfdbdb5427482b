// The program told to end while it is connected: the real client, signed in
// to the local service and connected through the stand-in core, with the
// recording helper as its "watchdog". Whatever ends it, the core is gone
// and the user's own proxy is back before the process exits.
#include "support/helper_fixture.h"
#include "support/program_run.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QProcess>
#include <QTest>

#include <csignal>

using namespace testsupport;

class ProgramEndTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;

    QString path(const QString &name) const { return _dir.filePath(name); }

    QStringList events() const { return eventLines(path("events.log")); }

    QMap<QString, QString> proxyValues() const { return recordedProxy(path("values.txt")); }

    // Processes running one of the test's programs: those in bin/, and the
    // core the client copied to its application-support folder.
    QStringList ours() const { return processesUnder(_dir.path()); }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _ca = std::make_unique<devservice::LocalCa>();
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        _service->addAccount("demo@brivane.test", "brivane-demo", "token-demo", devservice::DevService::demoMeData());
        QVERIFY(QDir().mkpath(path("bin")));
        QVERIFY(QDir().mkdir(path("runtime")));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(copyExecutable(buildDir() + "/bin/brivane-vpn", path("bin/brivane-vpn")));
        QVERIFY(copyExecutable(RecordingHelper::program(), path("bin/watchdog")));
        QVERIFY(copyExecutable(buildDir() + "/bin/standin-core", path("bin/mihomo")));
    }

    // A failed round leaves nothing behind for the next.
    void cleanup()
    {
        killProcessesUnder(_dir.path());
    }

    void endsWhileConnected_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void endsWhileConnected()
    {
        QFETCH(int, signal);
        QFile::remove(path("events.log"));
        QFile values(path("values.txt"));
        QVERIFY(values.open(QIODevice::WriteOnly | QIODevice::Truncate));
        values.write("ProxyEnable=1\nProxyServer=proxy.corp.example:3128\nProxyOverride=*.corp.example\n");
        values.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"config", "data", "state", "cache"})
            env.insert(QStringLiteral("XDG_%1_HOME").arg(QString(folder).toUpper()), path(folder));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("RECORDING_HELPER_LOG", path("runs.log"));
        env.insert("RECORDING_HELPER_VALUES", path("values.txt"));
        env.insert("BRIVANE_DEV_EVENTS", path("events.log"));
        env.insert("BRIVANE_API_HOSTS", _service->hostPort());
        env.insert("BRIVANE_API_CA", _ca->caFile());
        env.insert("BRIVANE_DEV_LOGIN", "demo@brivane.test:brivane-demo");
        env.insert("BRIVANE_DEV_CONNECT", "1");
        // No session bus: the login remembers nothing in anybody's keyring.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("no-bus"));
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(path("bin/brivane-vpn"), {});
        QVERIFY(client.waitForStarted(10000));

        QTRY_VERIFY_WITH_TIMEOUT(events().contains("connected"), 30000);
        QCOMPARE(proxyValues().value("ProxyServer"), "127.0.0.1:7890");
        QCOMPARE(ours().filter("/mihomo").size(), 1);
        // The helper watching the client, and the one watching the proxy settings.
        QCOMPARE(ours().filter("/watchdog").size(), 2);

        ::kill(pid_t(client.processId()), signal);
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 30000);
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);

        const auto after = proxyValues();
        QCOMPARE(after.value("ProxyEnable"), "1");
        QCOMPARE(after.value("ProxyServer"), "proxy.corp.example:3128");
        QCOMPARE(after.value("ProxyOverride"), "*.corp.example");
        QCOMPARE(ours(), QStringList{});

        // The program's support log, from its start to its end, with none
        // of the session's secrets.
        QFile file(path("data/Brivane/BrivaneVPN/logs/brivane.log"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        for (const char *told : {"[start] Brivane VPN ", "[login] signed in", "[connect] connected in",
                                 "[connect] screen left while connected", "[engine] stopped in ",
                                 "[start] ended with exit code 0"})
            QVERIFY2(log.contains(QString::fromUtf8(told)), told);
        for (const char *secret : {"demo@brivane.test", "brivane-demo", "token-demo", "BRV8K2Q", "torus-bings", "[removed]"})
            QVERIFY2(!log.contains(QString::fromUtf8(secret)), secret);
        QVERIFY(QFile::exists(path("data/Brivane/BrivaneVPN/logs/core.log")));
    }
};

QTEST_GUILESS_MAIN(ProgramEndTest)
#include "tst_program_end.moc"
