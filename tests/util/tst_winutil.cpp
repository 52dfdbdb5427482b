#include "util/platform.h"
#include "util/winutil.h"

#include "support/helper_fixture.h"
#include "support/run_task.h"

#include <QProcess>
#include <QTest>

using namespace testsupport;

class WinUtilTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;

    QString helperName() const { return platform::executableName(QStringLiteral("watchdog")); }
    QString recordingHelper() const { return RecordingHelper::program(); }

    void useHelperBesideProgram()
    {
        QVERIFY(copyExecutable(recordingHelper(), besideProgram(helperName())));
        WinUtil::_exePath.reset();
    }

    QList<QStringList> runs() { return _recording.takeRuns(); }

    void setValues(const QByteArray &content)
    {
        QFile file(_recording.values);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        QVERIFY(QFile::exists(recordingHelper()));
    }

    void cleanupTestCase() { QFile::remove(besideProgram(helperName())); }

    void helperLookup()
    {
        const QString beside = besideProgram(helperName());
        const QString inSupport = platform::filePath(platform::applicationSupportFolder(), helperName());
        QFile::remove(beside);
        QFile::remove(inSupport);
        WinUtil::_exePath.reset();

        // Neither place: the application-support path, kept, and every
        // operation quietly does nothing.
        QCOMPARE(WinUtil::exe(), inSupport);
        QCOMPARE(runTask(WinUtil::run("anything")), -1);
        QCOMPARE(runTask(WinUtil::getInetValue("ProxyServer")), std::nullopt);
        runTask(WinUtil::setInetValue("ProxyEnable", "1", true));
        runTask(WinUtil::deleteInetValue("ProxyServer"));
        runTask(WinUtil::killProcess());
        runTask(WinUtil::broadcastProxyChange());
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(WinUtil::startWatchdog(1)));

        // The path is found once: a helper placed later is not picked up.
        QVERIFY(copyExecutable(recordingHelper(), beside));
        QCOMPARE(WinUtil::exe(), inSupport);

        // Beside the program wins over the application-support folder.
        QVERIFY(copyExecutable(recordingHelper(), inSupport));
        WinUtil::_exePath.reset();
        QCOMPARE(WinUtil::exe(), beside);

        QFile::remove(beside);
        WinUtil::_exePath.reset();
        QCOMPARE(WinUtil::exe(), inSupport);
        QCOMPARE(runTask(WinUtil::run("x")), 0);
        QFile::remove(inSupport);
        runs();
    }

    void argumentLists()
    {
        useHelperBesideProgram();
        const QString bypass = QString::fromLatin1(
            "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;"
            "172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>");
        const QString task = QString::fromUtf8("schtasks /Create /TN BrivaneVPN-StaleProxyFix /SC ONLOGON /TR "
                                               "\"\\\"C:\\程序\\watchdog.exe\\\" --fix\" /F");

        runTask(WinUtil::run(task));
        runTask(WinUtil::killProcess());
        runTask(WinUtil::broadcastProxyChange());
        runTask(WinUtil::getInetValue("ProxyServer"));
        runTask(WinUtil::setInetValue("ProxyServer", QString::fromUtf8("代理.example:8080")));
        runTask(WinUtil::setInetValue("ProxyEnable", "1", true));
        runTask(WinUtil::setInetValue("ProxyOverride", bypass));
        runTask(WinUtil::deleteInetValue("ProxyOverride"));

        const QList<QStringList> expected = {
            {"--run", task},
            {"--kill", platform::coreImageName()},
            {"--refresh"},
            {"--reg", "get", "ProxyServer"},
            {"--reg", "set", "ProxyServer", QString::fromUtf8("代理.example:8080")},
            {"--reg", "set", "ProxyEnable", "1", "dword"},
            {"--reg", "set", "ProxyOverride", bypass},
            {"--reg", "del", "ProxyOverride"},
        };
        QCOMPARE(runs(), expected);
    }

    void readingValues_data()
    {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<QByteArray>("pad");
        QTest::addColumn<QString>("read"); // "<absent>" for nullopt
        QTest::newRow("plain") << QByteArray("ProxyServer=127.0.0.1:7890\n") << QByteArray() << "127.0.0.1:7890";
        QTest::newRow("white space around") << QByteArray("ProxyServer=127.0.0.1:7890\n") << QByteArray(" \r\n")
                                            << "127.0.0.1:7890";
        QTest::newRow("non-ASCII") << QByteArray("ProxyServer=代理.example:8080\n") << QByteArray()
                                   << QString::fromUtf8("代理.example:8080");
        QTest::newRow("empty") << QByteArray("ProxyServer=\n") << QByteArray() << "<absent>";
        QTest::newRow("only blanks") << QByteArray("ProxyServer=\n") << QByteArray(" \n ") << "<absent>";
        QTest::newRow("missing") << QByteArray() << QByteArray() << "<absent>";
    }

    void readingValues()
    {
        QFETCH(QByteArray, values);
        QFETCH(QByteArray, pad);
        QFETCH(QString, read);
        useHelperBesideProgram();
        setValues(values);
        qputenv("RECORDING_HELPER_PAD", pad);
        const auto value = runTask(WinUtil::getInetValue("ProxyServer"));
        qunsetenv("RECORDING_HELPER_PAD");
        QCOMPARE(value.value_or(QStringLiteral("<absent>")), read);
        runs();
    }

    void runHandsBackTheExitCode()
    {
        useHelperBesideProgram();
        qputenv("RECORDING_HELPER_RUN_EXIT", "7");
        QCOMPARE(runTask(WinUtil::run("whatever")), 7);
        qunsetenv("RECORDING_HELPER_RUN_EXIT");
        runs();
    }

    void startWatchdog()
    {
        useHelperBesideProgram();
        std::unique_ptr<QProcess> watchdog = runTask(WinUtil::startWatchdog(QCoreApplication::applicationPid()));
        QVERIFY(watchdog);
        QCOMPARE(watchdog->state(), QProcess::Running);
        QCOMPARE(watchdog->arguments(), QStringList({"--watch", QString::number(QCoreApplication::applicationPid())}));
        watchdog->kill();
        QVERIFY(watchdog->waitForFinished(5000));
        runs();
    }
};

QTEST_GUILESS_MAIN(WinUtilTest)
#include "tst_winutil.moc"
