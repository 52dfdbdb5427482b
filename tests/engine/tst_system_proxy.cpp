#include "engine/mihomo_engine.h"

#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "util/proxy_journal.h"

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
        QTest::addColumn<QByteArray>("journal"); // "" for none
        QTest::addColumn<QList<QStringList>>("expected");
        QTest::addColumn<bool>("journalKept");

        const QByteArray users = ProxyJournal::encode(
            {QStringLiteral("1"), QStringLiteral("proxy.corp.example:8080"), std::nullopt}, ProxyJournal::currentUser());
        QByteArray damaged = users;
        damaged.replace("8080", "8081");
        const QByteArray foreign = ProxyJournal::encode({QStringLiteral("1"), QStringLiteral("x:1"), std::nullopt},
                                                        ProxyJournal::currentUser() + "-other");

        const QList<QStringList> repair{get("ProxyServer"), get("ProxyEnable"), setDword("ProxyEnable", "0"), Refresh};
        const QList<QStringList> restore{get("ProxyServer"), get("ProxyEnable"),
                                         set("ProxyServer", "proxy.corp.example:8080"), setDword("ProxyEnable", "1"),
                                         del("ProxyOverride"), Refresh};
        QTest::newRow("left on by a crash") << "127.0.0.1:7890" << "1" << QByteArray() << QByteArray() << repair << false;
        QTest::newRow("white space around the values")
            << "127.0.0.1:7890" << "1" << QByteArray(" \r\n") << QByteArray() << repair << false;
        QTest::newRow("already off") << "127.0.0.1:7890" << "0" << QByteArray() << QByteArray()
                                     << QList<QStringList>{get("ProxyServer"), get("ProxyEnable")} << false;
        QTest::newRow("another proxy") << "proxy.lan:3128" << "1" << QByteArray() << QByteArray()
                                       << QList<QStringList>{get("ProxyServer")} << false;
        QTest::newRow("other port") << "127.0.0.1:7891" << "1" << QByteArray() << QByteArray()
                                    << QList<QStringList>{get("ProxyServer")} << false;
        QTest::newRow("no proxy") << Absent << "1" << QByteArray() << QByteArray()
                                  << QList<QStringList>{get("ProxyServer")} << false;
        QTest::newRow("crash with the user's values kept")
            << "127.0.0.1:7890" << "1" << QByteArray() << users << restore << false;
        QTest::newRow("damaged journal") << "127.0.0.1:7890" << "1" << QByteArray() << damaged << repair << true;
        QTest::newRow("another user's journal") << "127.0.0.1:7890" << "1" << QByteArray() << foreign << repair << true;
        QTest::newRow("journal out of date") << "proxy.lan:3128" << "1" << QByteArray() << users
                                             << QList<QStringList>{get("ProxyServer")} << false;
    }

    // The start-up repair: the user's values back from a sound journal,
    // else the proxy off; a proxy that is not the core's is never touched.
    void cleanupStaleProxy()
    {
        QFETCH(QString, server);
        QFETCH(QString, enable);
        QFETCH(QByteArray, pad);
        QFETCH(QByteArray, journal);
        QFETCH(QList<QStringList>, expected);
        QFETCH(bool, journalKept);
        useRecordingHelper();
        setValues(server, enable, QStringLiteral("localhost"));
        const QString journalPath = _dir.filePath(QStringLiteral("proxy-journal"));
        QFile::remove(journalPath);
        if (!journal.isEmpty()) {
            QFile file(journalPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(journal);
        }
        runs();
        qputenv("RECORDING_HELPER_PAD", pad);
        runTask(MihomoEngine::cleanupStaleProxy(journalPath));
        qunsetenv("RECORDING_HELPER_PAD");
        QCOMPARE(runs(), expected);
        QCOMPARE(QFile::exists(journalPath), journalKept);
        // Only a sound journal changes the server: back to the user's.
        const bool restored = expected.contains(set("ProxyServer", "proxy.corp.example:8080"));
        QCOMPARE(value("ProxyServer"), restored ? QStringLiteral("proxy.corp.example:8080") : server);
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

        // A client that died while connected: the next start puts the
        // user's own setting back from the journal, exactly.
        runTask(engine._enableSystemProxy());
        QVERIFY(QFile::exists(engine._journal));
        runTask(MihomoEngine::cleanupStaleProxy());
        QCOMPARE(gsettings({"list-recursively", "org.gnome.system.proxy"}), before);
        QVERIFY(!QFile::exists(engine._journal));

        // Without a journal, the plain repair switches it off.
        runTask(engine._enableSystemProxy());
        QFile::remove(engine._journal);
        runTask(MihomoEngine::cleanupStaleProxy());
        int exitCode = 0;
        QCOMPARE(helper({"--reg", "get", "ProxyEnable"}, &exitCode), QStringLiteral("0"));
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'auto'"));
    }
};

QTEST_GUILESS_MAIN(MihomoEngineTest)
#include "tst_system_proxy.moc"
