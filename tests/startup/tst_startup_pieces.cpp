// The start-up sequence before the first screen, run in-process against the
// recording helper, and the texts of the logon repair.
#include "api/api_client.h"
#include "startup.h"

#include "support/helper_fixture.h"
#include "support/run_task.h"

#include <QDateTime>
#include <QSettings>
#include <QTest>

using namespace testsupport;

class StartupPiecesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;

    QList<QStringList> takeRuns() { return _recording.takeRuns(); }

    static QString preferencesFile()
    {
        return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Brivane/BrivaneVPN.conf"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        qunsetenv("BRIVANE_API_HOSTS");
        QVERIFY(copyExecutable(RecordingHelper::program(),
                               besideProgram(platform::executableName("watchdog"))));
    }

    void cleanupTestCase() { QFile::remove(besideProgram(platform::executableName("watchdog"))); }

    void schtasksCommandLine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("commandLine");
        QTest::newRow("plain") << "C:\\Program Files\\Brivane VPN\\watchdog.exe"
                               << "schtasks /Create /TN BrivaneVPN-StaleProxyFix /SC ONLOGON /TR \"\\\"C:\\Program Files\\Brivane VPN\\watchdog.exe\\\" --fix\" /F";
        QTest::newRow("unicode") << "D:\\软件\\watchdog.exe"
                                 << "schtasks /Create /TN BrivaneVPN-StaleProxyFix /SC ONLOGON /TR \"\\\"D:\\软件\\watchdog.exe\\\" --fix\" /F";
        QTest::newRow("empty") << ""
                               << "schtasks /Create /TN BrivaneVPN-StaleProxyFix /SC ONLOGON /TR \"\\\"\\\" --fix\" /F";
    }

    void schtasksCommandLine()
    {
        QFETCH(QString, path);
        QFETCH(QString, commandLine);
        QCOMPARE(startup::schtasksCommandLine(path), commandLine);
    }

    void autostartEntry_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/brivane/watchdog" << "Exec=\"/opt/brivane/watchdog\" --fix";
        QTest::newRow("blank") << "/home/a b/watchdog" << "Exec=\"/home/a b/watchdog\" --fix";
        // Quote, backquote, dollar and backslash escaped for the Exec
        // quoting, then the backslashes again for the string value; percent
        // doubled.
        QTest::newRow("special") << "/x/\"q\"/`b`/$HOME/back\\slash/100%/w"
                                 << "Exec=\"/x/\\\\\"q\\\\\"/\\\\`b\\\\`/\\\\$HOME/back\\\\\\\\slash/100%%/w\" --fix";
        QTest::newRow("line break") << "/x\n[Evil]/w" << "Exec=\"/x [Evil]/w\" --fix";
    }

    void autostartEntry()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        const QStringList lines = startup::autostartEntry(path).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), "[Desktop Entry]");
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Name=BrivaneVPN-StaleProxyFix"));
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")), QStringList{exec});
        QCOMPARE(lines.filter(QRegularExpression("^\\[")).size(), 1);
    }

    // The whole sequence: the proxy repair's helper runs in order, the
    // autostart entry, the host index restored, the token removed.
    void prepare_data()
    {
        QTest::addColumn<QByteArray>("proxyValues");
        QTest::addColumn<QList<QStringList>>("runs");
        QTest::addColumn<QByteArray>("valuesAfter");
        const QStringList readServer{"--reg", "get", "ProxyServer"};
        const QStringList readEnable{"--reg", "get", "ProxyEnable"};
        QTest::newRow("stale proxy on")
            << QByteArray("ProxyEnable=1\nProxyServer=127.0.0.1:7890\n")
            << QList<QStringList>{readServer, readEnable, {"--reg", "set", "ProxyEnable", "0", "dword"}, {"--refresh"}}
            << QByteArray("ProxyEnable=0\nProxyServer=127.0.0.1:7890\n");
        QTest::newRow("own proxy already off")
            << QByteArray("ProxyEnable=0\nProxyServer=127.0.0.1:7890\n")
            << QList<QStringList>{readServer, readEnable}
            << QByteArray("ProxyEnable=0\nProxyServer=127.0.0.1:7890\n");
        QTest::newRow("someone else's proxy")
            << QByteArray("ProxyEnable=1\nProxyServer=10.0.0.1:3128\n")
            << QList<QStringList>{readServer}
            << QByteArray("ProxyEnable=1\nProxyServer=10.0.0.1:3128\n");
    }

    void prepare()
    {
        QFETCH(QByteArray, proxyValues);
        QFETCH(QList<QStringList>, runs);
        QFETCH(QByteArray, valuesAfter);

        QFile values(_recording.values);
        QVERIFY(values.open(QIODevice::WriteOnly | QIODevice::Truncate));
        values.write(proxyValues);
        values.close();
        takeRuns();
        QFile::remove(startup::autostartFile());
        {
            QSettings store(preferencesFile(), QSettings::IniFormat);
            store.setValue("ovrin_token", "left-over");
            store.setValue("ovrin_domain_index", 5);
        }

        const std::unique_ptr<ApiClient> client = runTask(startup::prepare());

        QCOMPARE(takeRuns(), runs);
        QVERIFY(values.open(QIODevice::ReadOnly));
        QCOMPARE(values.readAll(), valuesAfter);

        QFile entry(startup::autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(entry.readAll()), startup::autostartEntry(WinUtil::exe()));

        QCOMPARE(client->domainIndex(), 5);
        QVERIFY(!client->hasToken());
        QSettings store(preferencesFile(), QSettings::IniFormat);
        QVERIFY(!store.contains("ovrin_token"));
        QCOMPARE(store.value("ovrin_domain_index").toInt(), 5);
    }

    // A second start replaces the entry rather than failing on it.
    void autostartReplaced()
    {
        QVERIFY(QDir().mkpath(QFileInfo(startup::autostartFile()).absolutePath()));
        QFile old(startup::autostartFile());
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("[Desktop Entry]\nExec=/somewhere/old/watchdog --fix\n");
        old.close();
        runTask(startup::ensureLoginSelfHeal());
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(old.readAll()), startup::autostartEntry(WinUtil::exe()));
    }

    // An entry that already names this helper is not written again.
    void autostartKept()
    {
        runTask(startup::ensureLoginSelfHeal());
        QFile entry(startup::autostartFile());
        QVERIFY(entry.open(QIODevice::ReadWrite));
        const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-30);
        QVERIFY(entry.setFileTime(longAgo, QFileDevice::FileModificationTime));
        entry.close();
        runTask(startup::ensureLoginSelfHeal());
        QCOMPARE(QFileInfo(startup::autostartFile()).lastModified().toUTC().toSecsSinceEpoch(),
                 longAgo.toSecsSinceEpoch());
    }
};

QTEST_GUILESS_MAIN(StartupPiecesTest)
#include "tst_startup_pieces.moc"
