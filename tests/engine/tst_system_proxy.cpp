#include "engine/mihomo_engine.h"

#include "support/helper_fixture.h"
#include "support/run_task.h"

#include <QProcess>
#include <QTest>

using namespace testsupport;

namespace {

const QString Bypass = QString::fromLatin1(MihomoEngine::ProxyBypass);
const QString Absent = QStringLiteral("<absent>");

QStringList get(const char *name) { return {"--reg", "get", name}; }
QStringList set(const char *name, const QString &value) { return {"--reg", "set", name, value}; }
QStringList setDword(const char *name, const QString &value) { return {"--reg", "set", name, value, "dword"}; }
QStringList del(const char *name) { return {"--reg", "del", name}; }
const QStringList Refresh{"--refresh"};

} // namespace

class MihomoEngineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;

    QString helperName() const { return platform::executableName(QStringLiteral("watchdog")); }

    void useHelper(const QString &program)
    {
        QVERIFY(copyExecutable(program, besideProgram(helperName())));
        WinUtil::_exePath.reset();
    }
    void useRecordingHelper() { useHelper(RecordingHelper::program()); }

    QList<QStringList> runs() { return _recording.takeRuns(); }

    // The recording helper's proxy values: name=value lines; "<absent>" leaves a name out.
    void setValues(const QString &server, const QString &enable, const QString &override)
    {
        QFile file(_recording.values);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const auto line = [&](const char *name, const QString &value) {
            if (value != Absent)
                file.write(QByteArray(name) + '=' + value.toUtf8() + '\n');
        };
        line("ProxyEnable", enable);
        line("ProxyOverride", override);
        line("ProxyServer", server);
    }
    QString value(const char *name)
    {
        QFile file(_recording.values);
        if (!file.open(QIODevice::ReadOnly))
            return Absent;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith(QByteArray(name) + '='))
                return QString::fromUtf8(line.mid(qstrlen(name) + 1));
        }
        return Absent;
    }

    // Runs the real helper.
    static QString helper(const QStringList &arguments, int *exitCode = nullptr)
    {
        QProcess process;
        process.start(buildDir() + QStringLiteral("/bin/watchdog"), arguments);
        process.waitForFinished(10000);
        if (exitCode)
            *exitCode = process.exitCode();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    static QString gsettings(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("gsettings"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        // The real helper keeps the desktop's proxy settings in a key file
        // inside the test's folder.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        _recording.setUp(_dir);
    }

    void cleanupTestCase() { QFile::remove(besideProgram(helperName())); }

    void enableThenRestore_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("enable");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QList<QStringList>>("restore");

        QTest::newRow("user had a proxy of their own")
            << "proxy.lan:3128" << "0" << "*.lan;<local>"
            << QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), setDword("ProxyEnable", "0"),
                                  set("ProxyOverride", "*.lan;<local>"), Refresh};
        QTest::newRow("nothing set before")
            << Absent << Absent << Absent
            << QList<QStringList>{del("ProxyServer"), setDword("ProxyEnable", "0"), del("ProxyOverride"), Refresh};
        QTest::newRow("empty values count as absent")
            << "" << "1" << ""
            << QList<QStringList>{del("ProxyServer"), setDword("ProxyEnable", "1"), del("ProxyOverride"), Refresh};
        QTest::newRow("non-ASCII")
            << QString::fromUtf8("代理.example:8080") << "1" << QString::fromUtf8("内部.lan")
            << QList<QStringList>{set("ProxyServer", QString::fromUtf8("代理.example:8080")), setDword("ProxyEnable", "1"),
                                  set("ProxyOverride", QString::fromUtf8("内部.lan")), Refresh};
    }

    void enableThenRestore()
    {
        QFETCH(QString, server);
        QFETCH(QString, enable);
        QFETCH(QString, override);
        QFETCH(QList<QStringList>, restore);
        useRecordingHelper();
        setValues(server, enable, override);
        runs();

        MihomoEngine engine;
        runTask(engine._enableSystemProxy());
        QVERIFY(engine.proxyApplied());
        const QList<QStringList> enabling{get("ProxyServer"), get("ProxyEnable"), get("ProxyOverride"),
                                          setDword("ProxyEnable", "1"), set("ProxyServer", "127.0.0.1:7890"),
                                          set("ProxyOverride", Bypass), Refresh};
        QCOMPARE(runs(), enabling);
        QCOMPARE(value("ProxyServer"), QStringLiteral("127.0.0.1:7890"));

        runTask(engine._restoreSystemProxy());
        QVERIFY(!engine.proxyApplied());
        QCOMPARE(runs(), restore);

        // Restoring twice, or without switching on, runs no helper at all.
        runTask(engine._restoreSystemProxy());
        MihomoEngine fresh;
        runTask(fresh._restoreSystemProxy());
        QVERIFY(runs().isEmpty());
    }

    void enableWithoutHelper()
    {
        // Reads fail, so a restore puts the proxy off and deletes the rest.
        QFile::remove(besideProgram(helperName()));
        WinUtil::_exePath.reset();
        MihomoEngine engine;
        runTask(engine._enableSystemProxy());
        useRecordingHelper();
        runTask(engine._restoreSystemProxy());
        QCOMPARE(runs(), (QList<QStringList>{del("ProxyServer"), setDword("ProxyEnable", "0"), del("ProxyOverride"), Refresh}));
    }

    void cleanupStaleProxy_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("enable");
        QTest::addColumn<QByteArray>("pad");
        QTest::addColumn<QList<QStringList>>("expected");

        const QList<QStringList> repair{get("ProxyServer"), get("ProxyEnable"), setDword("ProxyEnable", "0"), Refresh};
        QTest::newRow("left on by a crash") << "127.0.0.1:7890" << "1" << QByteArray() << repair;
        QTest::newRow("white space around the values") << "127.0.0.1:7890" << "1" << QByteArray(" \r\n") << repair;
        QTest::newRow("already off") << "127.0.0.1:7890" << "0" << QByteArray()
                                     << QList<QStringList>{get("ProxyServer"), get("ProxyEnable")};
        QTest::newRow("another proxy") << "proxy.lan:3128" << "1" << QByteArray() << QList<QStringList>{get("ProxyServer")};
        QTest::newRow("other port") << "127.0.0.1:7891" << "1" << QByteArray() << QList<QStringList>{get("ProxyServer")};
        QTest::newRow("no proxy") << Absent << "1" << QByteArray() << QList<QStringList>{get("ProxyServer")};
    }

    void cleanupStaleProxy()
    {
        QFETCH(QString, server);
        QFETCH(QString, enable);
        QFETCH(QByteArray, pad);
        QFETCH(QList<QStringList>, expected);
        useRecordingHelper();
        setValues(server, enable, QStringLiteral("localhost"));
        runs();
        qputenv("RECORDING_HELPER_PAD", pad);
        runTask(MihomoEngine::cleanupStaleProxy());
        qunsetenv("RECORDING_HELPER_PAD");
        QCOMPARE(runs(), expected);
        QCOMPARE(value("ProxyServer"), server); // never touched
    }

    void realHelperRoundTrip()
    {
        const QString real = buildDir() + QStringLiteral("/bin/watchdog");
        if (!QFile::exists(real))
            QSKIP("the helper is not built");
        useHelper(real);

        // The user's own setting: an automatic configuration with its URL.
        gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
        gsettings({"set", "org.gnome.system.proxy", "autoconfig-url", "http://wpad.lan/proxy.pac"});
        gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['intranet.lan', '10.0.0.0/8']"});
        const QString before = gsettings({"list-recursively", "org.gnome.system.proxy"});

        MihomoEngine engine;
        runTask(engine._enableSystemProxy());
        QCOMPARE(helper({"--reg", "get", "ProxyEnable"}), QStringLiteral("1"));
        QCOMPARE(helper({"--reg", "get", "ProxyServer"}), QStringLiteral("127.0.0.1:7890"));
        QCOMPARE(helper({"--reg", "get", "ProxyOverride"}), Bypass);
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'manual'"));

        runTask(engine._restoreSystemProxy());
        QCOMPARE(gsettings({"list-recursively", "org.gnome.system.proxy"}), before);

        // A client that died while connected: the next start turns it off.
        runTask(engine._enableSystemProxy());
        runTask(MihomoEngine::cleanupStaleProxy());
        int exitCode = 0;
        QCOMPARE(helper({"--reg", "get", "ProxyEnable"}, &exitCode), QStringLiteral("0"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'auto'"));
    }
};

QTEST_GUILESS_MAIN(MihomoEngineTest)
#include "tst_system_proxy.moc"
