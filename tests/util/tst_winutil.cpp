/*
 * Checks how WinUtil starts a helper program and reads its answers, using a recording helper
 * copied to where the lookup expects the real one. Tests place the copy, steer it through a values
 * file and RECORDING_HELPER_* environment variables, call WinUtil through runTask, then compare
 * results, recorded argument lists or support log lines. The cached helper path, the values and
 * the record of runs outlive a single test, so tests reset the path, write the values they need
 * and empty the record before they end.
 */
#include "util/platform.h"
#include "util/support_log.h"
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
    // Holds the paths and the record shared with the helper runs; setUp must have run before the
    // record or the values file is used.
    RecordingHelper _recording;

    // The copy has to carry this exact name, because the lookup goes by file name in both places.
    QString helperName() const { return platform::executableName(QStringLiteral("watchdog")); }
    QString recordingHelper() const { return RecordingHelper::program(); }

    // Puts the recording helper in the place that wins the lookup, so a test that calls this first
    // does not depend on what earlier tests left behind.
    void useHelperBesideProgram()
    {
        QVERIFY(copyExecutable(recordingHelper(), besideProgram(helperName())));
        // WinUtil keeps the first path it finds. Without the reset it would go on using the one
        // from an earlier lookup, such as the application-support path.
        WinUtil::_exePath.reset();
    }

    // Hands over the argument lists recorded since the last call and empties the record. Tests
    // that don't look at them still call it at their end, so that the next exact comparison starts
    // from nothing.
    QList<QStringList> runs() { return _recording.takeRuns(); }

    // Replaces all the values the helper knows, one Name=value per line; empty content leaves it
    // with none.
    void setValues(const QByteArray &content)
    {
        // The file is flushed and closed when this object goes out of scope, so a helper started
        // after the return sees the whole content.
        QFile file(_recording.values);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    // The user folders are redirected first, since helperLookup deletes and creates files in the
    // application-support folder.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        QVERIFY(QFile::exists(recordingHelper()));
    }

    // The copy lies beside the test program, outside the temporary folder, so it has to be removed
    // by hand.
    void cleanupTestCase() { QFile::remove(besideProgram(helperName())); }

    // Takes the lookup through its cases in turn: no helper, one added after the path was kept,
    // both places filled, and only the application-support copy.
    void helperLookup()
    {
        // The client names both places with the platform's separators.
        const QString beside = QDir::toNativeSeparators(besideProgram(helperName()));
        const QString inSupport = platform::filePath(platform::applicationSupportFolder(), helperName());
        QFile::remove(beside);
        QFile::remove(inSupport);
        WinUtil::_exePath.reset();

        // Neither place: the application-support path, kept, and every
        // operation quietly does nothing.
        QCOMPARE(WinUtil::exe(), inSupport);
        // With no helper to start, run gives -1, which differs from the exit codes 0 and 7 that
        // the recording helper returns in these tests.
        QCOMPARE(runTask(WinUtil::run("anything")), -1);
        QCOMPARE(runTask(WinUtil::getInetValue("ProxyServer")), std::nullopt);
        // getInetValue gives nullopt both for a failed run and for an absent value; the read flag
        // here tells the two apart.
        QVERIFY(!runTask(WinUtil::readInetValue("ProxyServer")).read);
        QVERIFY(!runTask(WinUtil::setInetValue("ProxyEnable", "1", true)));
        QVERIFY(!runTask(WinUtil::deleteInetValue("ProxyServer")));
        runTask(WinUtil::killProcess());
        runTask(WinUtil::broadcastProxyChange());
        // Starting the watchdog is the exception: it has a process to hand back, so without a
        // helper it throws.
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
        // Exit code 0 instead of the earlier -1 shows that the copy in the application-support
        // folder was really started.
        QCOMPARE(runTask(WinUtil::run("x")), 0);
        QFile::remove(inSupport);
        // Drops the recorded run of "x", which would otherwise come first in the list
        // argumentLists compares.
        runs();
    }

    // Calls the wrappers one after another and compares the recorded runs as one list, so a
    // missing, extra or reordered run fails as well as a wrong argument.
    void argumentLists()
    {
        useHelperBesideProgram();
        const QString bypass = QString::fromLatin1(
            "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;"
            "172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>");
        // Once the C++ escapes are resolved, the part after /TR reads "\"C:\程序\watchdog.exe\"
        // --fix". Quotes, backslashes, spaces and non-ASCII letters must all reach the helper
        // unchanged, as one argument.
        const QString task = QString::fromUtf8("schtasks /Create /TN BrivaneVPN-StaleProxyFix /SC ONLOGON /TR "
                                               "\"\\\"C:\\程序\\watchdog.exe\\\" --fix\" /F");

        runTask(WinUtil::run(task));
        runTask(WinUtil::killProcess());
        runTask(WinUtil::broadcastProxyChange());
        runTask(WinUtil::getInetValue("ProxyServer"));
        runTask(WinUtil::setInetValue("ProxyServer", QString::fromUtf8("代理.example:8080")));
        // The third parameter adds the trailing "dword" argument; the calls without it send no
        // type at all.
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
        QTest::addColumn<QByteArray>("killed"); // RECORDING_HELPER_KILL
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("read"); // "<absent>" for nullopt
        const QByteArray server = "ProxyServer=127.0.0.1:7890\n";
        QTest::newRow("plain") << server << QByteArray() << QByteArray() << true << "127.0.0.1:7890";
        QTest::newRow("white space around") << server << QByteArray(" \r\n") << QByteArray() << true
                                            << "127.0.0.1:7890";
        QTest::newRow("non-ASCII") << QByteArray("ProxyServer=代理.example:8080\n") << QByteArray() << QByteArray()
                                   << true << QString::fromUtf8("代理.example:8080");
        // A value that exists but is empty counts as absent, yet the helper did answer, so
        // answered stays true.
        QTest::newRow("empty") << QByteArray("ProxyServer=\n") << QByteArray() << QByteArray() << true << "<absent>";
        QTest::newRow("only blanks") << QByteArray("ProxyServer=\n") << QByteArray(" \n ") << QByteArray() << true
                                     << "<absent>";
        QTest::newRow("missing") << QByteArray() << QByteArray() << QByteArray() << true << "<absent>";
        // A run ended from outside is no answer, whatever the value is.
        QTest::newRow("helper killed") << server << QByteArray() << QByteArray("get ProxyServer") << false
                                       << "<absent>";
        QTest::newRow("helper killed, value missing")
            << QByteArray() << QByteArray() << QByteArray("get ProxyServer") << false << "<absent>";
    }

    // Asks for the same value through both functions: they must agree on the value, and only
    // readInetValue also says whether the helper answered.
    void readingValues()
    {
        QFETCH(QByteArray, values);
        QFETCH(QByteArray, pad);
        QFETCH(QByteArray, killed);
        QFETCH(bool, answered);
        QFETCH(QString, read);
        useHelperBesideProgram();
        setValues(values);
        qputenv("RECORDING_HELPER_PAD", pad);
        qputenv("RECORDING_HELPER_KILL", killed);
        const auto value = runTask(WinUtil::getInetValue("ProxyServer"));
        const WinUtil::InetRead answer = runTask(WinUtil::readInetValue("ProxyServer"));
        // Cleared before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the variables set for later tests.
        qunsetenv("RECORDING_HELPER_PAD");
        qunsetenv("RECORDING_HELPER_KILL");
        QCOMPARE(value.value_or(QStringLiteral("<absent>")), read);
        QCOMPARE(answer.read, answered);
        QCOMPARE(answer.value.value_or(QStringLiteral("<absent>")), read);
        runs();
    }

    void writingValues_data()
    {
        QTest::addColumn<QByteArray>("killed"); // RECORDING_HELPER_KILL
        QTest::addColumn<bool>("written");
        QTest::newRow("written") << QByteArray() << true;
        // The list names operation and value pairs separated by commas. Neither pair here concerns
        // ProxyServer, so its writes still succeed.
        QTest::newRow("another run killed") << QByteArray("set ProxyEnable,del ProxyOverride") << true;
        QTest::newRow("helper killed") << QByteArray("set ProxyServer,del ProxyServer") << false;
    }

    // A write reports whether it got through.
    void writingValues()
    {
        QFETCH(QByteArray, killed);
        QFETCH(bool, written);
        useHelperBesideProgram();
        setValues("ProxyServer=proxy.lan:3128\n");
        qputenv("RECORDING_HELPER_KILL", killed);
        QCOMPARE(runTask(WinUtil::setInetValue("ProxyServer", "127.0.0.1:7890")), written);
        // Reads are not in the kill list, so they show what is really stored: the new address
        // after a write that got through, the old proxy.lan:3128 after a killed one.
        QCOMPARE(runTask(WinUtil::getInetValue("ProxyServer")),
                 std::optional<QString>(written ? "127.0.0.1:7890" : "proxy.lan:3128"));
        QCOMPARE(runTask(WinUtil::deleteInetValue("ProxyServer")), written);
        // A delete that got through leaves no value, while a killed one leaves the old value in
        // place; hence the negation.
        QCOMPARE(runTask(WinUtil::getInetValue("ProxyServer")).has_value(), !written);
        qunsetenv("RECORDING_HELPER_KILL");
        runs();
    }

    // The helper is told to end with 7, a code that can be mistaken neither for success (0) nor
    // for a failed start (-1).
    void runHandsBackTheExitCode()
    {
        useHelperBesideProgram();
        qputenv("RECORDING_HELPER_RUN_EXIT", "7");
        QCOMPARE(runTask(WinUtil::run("whatever")), 7);
        qunsetenv("RECORDING_HELPER_RUN_EXIT");
        runs();
    }

    // Each helper run's outcome goes to the support log, named by its
    // operation and value name: never a value written, nor the command
    // line of --run.
    void runsInTheSupportLog_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("told");
        QTest::newRow("run") << "run" << "[helper] --run: exit code 7";
        QTest::newRow("write") << "write" << "[helper] --reg set ProxyServer: exit code 0";
#ifdef Q_OS_WIN
        // Ended from outside, a Windows process has the exit code it was given.
        QTest::newRow("killed") << "killed" << "[helper] --reg get ProxyServer: exit code 9";
#else
        QTest::newRow("killed") << "killed" << "[helper] --reg get ProxyServer: ended by a signal or a crash";
#endif
        QTest::newRow("kill") << "kill" << "[helper] --kill " + platform::coreImageName() + ": exit code 0";
        // Lines whose ending varies are given only up to that point: here the error text follows,
        // and in the watchdog row the process number.
        QTest::newRow("missing") << "missing" << "[helper] --refresh: could not be started: ";
        QTest::newRow("watchdog") << "watchdog" << "[helper] --watch: watching, process ";
    }

    void runsInTheSupportLog()
    {
        QFETCH(QString, operation);
        QFETCH(QString, told);
        useHelperBesideProgram();
        // One folder per row, so a line logged by another row cannot satisfy the check.
        const QString folder = _dir.filePath(QStringLiteral("logs-") + operation);
        QVERIFY(SupportLog::open(folder));
        // Passed as part of a command line, as a written value and as the watchdog's extra
        // argument, then searched for in the whole log.
        const QString secret = QStringLiteral("kept-to-the-helper");
        if (operation == "run") {
            qputenv("RECORDING_HELPER_RUN_EXIT", "7");
            runTask(WinUtil::run("schtasks /Create /TR " + secret));
            qunsetenv("RECORDING_HELPER_RUN_EXIT");
        } else if (operation == "write") {
            runTask(WinUtil::setInetValue("ProxyServer", secret));
        } else if (operation == "killed") {
            qputenv("RECORDING_HELPER_KILL", "get ProxyServer");
            runTask(WinUtil::readInetValue("ProxyServer"));
            qunsetenv("RECORDING_HELPER_KILL");
        } else if (operation == "kill") {
            runTask(WinUtil::killProcess());
        } else if (operation == "missing") {
            // Removed after the path was reset; helperLookup has already cleared the
            // application-support copy, so the start fails.
            QFile::remove(besideProgram(helperName()));
            runTask(WinUtil::broadcastProxyChange());
        } else if (operation == "watchdog") {
            std::unique_ptr<QProcess> watchdog =
                runTask(WinUtil::startWatchdog(QCoreApplication::applicationPid(), secret));
            watchdog->kill();
            // Waiting lets the end of the process be noticed while the log is still open; the
            // "ended" line checked below depends on it.
            QVERIFY(watchdog->waitForFinished(5000));
        }
        SupportLog::close();
        QFile file(folder + QStringLiteral("/brivane.log"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        QVERIFY2(log.contains(told), qPrintable(log));
        if (operation == "watchdog")
            QVERIFY2(log.contains(QStringLiteral("[helper] --watch: ended")), qPrintable(log));
        QVERIFY(!log.contains(secret));
        runs();
    }

    // Without a second argument the watchdog gets just --watch and the process id to watch. It
    // keeps running until killed, and the caller owns the process object.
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
