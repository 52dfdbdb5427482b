// The start-up sequence before the first screen, run in-process against the
// recording helper, the texts of the logon repair, and the entry that starts
// the client with the computer, kept apart from the repair's.
#include "api/api_client.h"
#include "startup.h"

#include "support/helper_fixture.h"
#include "support/run_task.h"

#include "util/preferences.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

using namespace testsupport;

// Drives the startup functions directly in the test process and checks what they leave behind: the
// helper's recorded runs, the settings store and the two autostart entries. The slots ending in
// _data feed rows to the slot of the same name, first for the pure text builders, then for whole
// sequences. The tests share one settings file, one recording and the same entry files, so each
// sequence test first sets up or clears the state it depends on. Several keep the bytes of the
// logon repair's entry and compare them again at the end.
class StartupPiecesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;

    // The prepare() test calls this twice: once to throw away what earlier rows recorded, once to
    // read only the runs of its own sequence.
    QList<QStringList> takeRuns() { return _recording.takeRuns(); }

    // The folder is read from the environment at each call, so the path follows a change of
    // XDG_CONFIG_HOME during a test.
    static QString preferencesFile()
    {
        return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Brivane/BrivaneVPN.conf"));
    }

    // The path is that of the test binary itself, since the code under test runs in this process;
    // entries for "this program" are expected to name it.
    static QString thisProgram() { return QCoreApplication::applicationFilePath(); }


    // The choice as the store keeps it: 1, 0, or -1 for none.
    static void storeChoice(int choice)
    {
        // The store is local to the function, so its destructor writes the change out before the
        // caller runs the code under test.
        QSettings store(preferencesFile(), QSettings::IniFormat);
        // Removing the key keeps "never chosen" apart from 0, which is a choice of "off".
        if (choice < 0)
            store.remove(startup::StartWithComputerKey);
        else
            store.setValue(startup::StartWithComputerKey, choice);
    }

    // A missing key reads as -1, the same value storeChoice() takes for "none", so a test can
    // compare what it stored with what it finds, for all three states.
    static int storedChoice()
    {
        const QSettings store(preferencesFile(), QSettings::IniFormat);
        return store.value(startup::StartWithComputerKey, -1).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        // The code under test sees this process's environment, so a host list inherited from the
        // calling shell has to go before any test runs.
        qunsetenv("BRIVANE_API_HOSTS");
        QVERIFY(copyExecutable(RecordingHelper::program(),
                               besideProgram(platform::executableName("watchdog"))));
    }

    // Uses the same computed path as the copy in initTestCase(). The result is ignored, so a file
    // that is already gone is no failure.
    void cleanupTestCase() { QFile::remove(besideProgram(platform::executableName("watchdog"))); }

    void schtasksCommandLine_data()
    {
        // The inner escaped quotes keep a path with blanks in one piece, and the outer quotes make
        // path and --fix a single /TR value. An empty path still yields the inner pair of quotes.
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
        // The line break becomes a blank, so "[Evil]" stays inside the Exec value and cannot open
        // a group of its own.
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
        // Comparing the filtered list with a one-element list checks the text and also that there
        // is exactly one Exec line.
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")), QStringList{exec});
        // Only "[Desktop Entry]" may start with a bracket; a path whose line break got through
        // would make this 2.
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
        // The server matches but ProxyEnable is already 0, so the sequence stops after two reads,
        // with no write and no refresh.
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
        // With the old entry gone, the one found after the run must have been written by
        // prepare().
        QFile::remove(startup::autostartFile());
        {
            // The inner block destroys the store before prepare() runs, which writes both values
            // to the file.
            QSettings store(preferencesFile(), QSettings::IniFormat);
            store.setValue("ovrin_token", "left-over");
            store.setValue("ovrin_domain_index", 5);
        }

        const std::unique_ptr<ApiClient> client = runTask(startup::prepare());

        // The lists are compared whole, so an extra run, a missing one or a changed order fails.
        QCOMPARE(takeRuns(), runs);
        QVERIFY(values.open(QIODevice::ReadOnly));
        QCOMPARE(values.readAll(), valuesAfter);

        QFile entry(startup::autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(entry.readAll()), startup::autostartEntry(WinUtil::exe()));

        // The index 5 must reach the returned client and also remain in the store, while the token
        // must be in neither.
        QCOMPARE(client->domainIndex(), 5);
        QVERIFY(!client->hasToken());
        QSettings store(preferencesFile(), QSettings::IniFormat);
        QVERIFY(!store.contains("ovrin_token"));
        QCOMPARE(store.value("ovrin_domain_index").toInt(), 5);
    }

    // A second start replaces the entry rather than failing on it.
    void autostartReplaced()
    {
        // Lets this test run on its own, when nothing has created the autostart folder yet.
        QVERIFY(QDir().mkpath(QFileInfo(startup::autostartFile()).absolutePath()));
        QFile old(startup::autostartFile());
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("[Desktop Entry]\nExec=/somewhere/old/watchdog --fix\n");
        old.close();
        // The file was closed above, so the old text is on disk when the entry is checked and
        // replaced.
        runTask(startup::ensureLoginSelfHeal());
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(old.readAll()), startup::autostartEntry(WinUtil::exe()));
    }

    // The entry that starts the client: this program with --autostart, its
    // path quoted as the repair's is; its own file, named after the program.
    void startFileEntry_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/lib/brivane-vpn/brivane-vpn"
                               << "Exec=\"/usr/lib/brivane-vpn/brivane-vpn\" --autostart";
        QTest::newRow("blank and Chinese") << "/home/a b/软件/brivane-vpn"
                                           << "Exec=\"/home/a b/软件/brivane-vpn\" --autostart";
        // A dollar or quote gets one backslash for the Exec quoting, doubled for the string value:
        // $HOME becomes two backslashes and $HOME. The percent sign becomes %%.
        QTest::newRow("special") << "/x/$HOME/100%/\"q\"" << "Exec=\"/x/\\\\$HOME/100%%/\\\\\"q\\\\\"\" --autostart";
        QTest::newRow("line break") << "/x\n[Evil]/brivane-vpn" << "Exec=\"/x [Evil]/brivane-vpn\" --autostart";
    }

    void startFileEntry()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        const QStringList lines = startup::startFileEntry(path).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), "[Desktop Entry]");
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Name=Brivane VPN"));
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")), QStringList{exec});
        QCOMPARE(lines.filter(QRegularExpression("^\\[")).size(), 1);
        QCOMPARE(QFileInfo(startup::startFile()).fileName(), "brivane-vpn.desktop");
        // Two separate files, so that switching one entry on or off cannot overwrite or remove the
        // other.
        QVERIFY(startup::startFile() != startup::autostartFile());
        // The command line form only puts quotes around the path; its backslashes stay single,
        // unlike in the desktop entry.
        QCOMPARE(startup::startCommand("C:\\Program Files\\Brivane VPN\\brivane-vpn.exe"),
                 "\"C:\\Program Files\\Brivane VPN\\brivane-vpn.exe\" --autostart");
    }

    // Ticked: the entry names this program and the store keeps the choice;
    // unticked: both go. The logon repair's entry is never touched.
    void startWithComputer()
    {
        runTask(startup::ensureLoginSelfHeal());
        const QByteArray repair = fileContent(startup::autostartFile());
        QVERIFY(!repair.isEmpty());
        QFile::remove(startup::startFile());
        storeChoice(-1);
        QVERIFY(!startup::startsWithComputer());

        QVERIFY(startup::setStartWithComputer(true));
        QCOMPARE(QString::fromUtf8(fileContent(startup::startFile())), startup::startFileEntry(thisProgram()));
        QVERIFY(startup::startsWithComputer());
        QCOMPARE(storedChoice(), 1);
        QCOMPARE(fileContent(startup::autostartFile()), repair);

        // The return value is the state now in force, not success: switching off works and returns
        // false.
        QVERIFY(!startup::setStartWithComputer(false));
        QVERIFY(!QFile::exists(startup::startFile()));
        QVERIFY(!startup::startsWithComputer());
        // Unticking stores 0 rather than removing the key, so it stays distinct from never having
        // chosen.
        QCOMPARE(storedChoice(), 0);
        QCOMPARE(fileContent(startup::autostartFile()), repair);
    }

    // An entry that cannot be written leaves the choice off: the store says
    // what is in force.
    void startWithComputerRefused()
    {
        // Starting from 1 means the choice was on before the attempt that fails.
        storeChoice(1);
        // A file where the autostart folder would be: nothing can go there.
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        const QString blocked = _dir.filePath(QStringLiteral("blocked"));
        QVERIFY(writeFileContent(blocked + QStringLiteral("/autostart"), "not a folder"));
        qputenv("XDG_CONFIG_HOME", blocked.toUtf8());
        // A failing QVERIFY returns from the function at once; the guard restores the folder on
        // that path too, so later tests do not run against the blocked one.
        auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", config); });

        QVERIFY(!startup::setStartWithComputer(true));
        QVERIFY(!startup::startsWithComputer());
        // A missing key would give -1 and fail, so the 0 must really have been stored.
        QCOMPARE(Preferences().integer(QString::fromLatin1(startup::StartWithComputerKey)).value_or(-1), qint64(0));
    }

    // At start the entry follows the choice: written when missing or naming
    // another program, removed when the choice is off, left alone when it is
    // as asked; the repair's entry is not touched.
    void startRepair_data()
    {
        QTest::addColumn<int>("choice"); // -1: none kept
        QTest::addColumn<QString>("before"); // "none", "this" or "other" program
        QTest::addColumn<bool>("after");     // the entry names this program
        QTest::newRow("chosen, missing") << 1 << "none" << true;
        QTest::newRow("chosen, names another program") << 1 << "other" << true;
        QTest::newRow("chosen, in place") << 1 << "this" << true;
        QTest::newRow("unticked, left over") << 0 << "this" << false;
        // No choice counts as off, so the stray entry is removed, but the store must still read -1
        // afterwards.
        QTest::newRow("never chosen, a stray entry") << -1 << "other" << false;
        QTest::newRow("never chosen, none") << -1 << "none" << false;
    }

    void startRepair()
    {
        QFETCH(int, choice);
        QFETCH(QString, before);
        QFETCH(bool, after);
        runTask(startup::ensureLoginSelfHeal());
        const QByteArray repair = fileContent(startup::autostartFile());
        const QString file = startup::startFile();
        QFile::remove(file);
        if (before != "none") {
            const QString program = before == "this" ? thisProgram() : QStringLiteral("/somewhere/old/brivane-vpn");
            QVERIFY(writeFileContent(file, startup::startFileEntry(program).toUtf8()));
        }
        // A rewrite would set the modification time to now, so a time 30 days back shows whether
        // the file was left alone.
        const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-30);
        if (QFile::exists(file)) {
            QFile entry(file);
            // ReadWrite gives the open file that setFileTime() needs without truncating the entry,
            // as plain WriteOnly would.
            QVERIFY(entry.open(QIODevice::ReadWrite));
            QVERIFY(entry.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }
        storeChoice(choice);

        startup::repairStartWithComputer();

        QCOMPARE(startup::startsWithComputer(), after);
        QCOMPARE(QFile::exists(file), after);
        // Compared in whole seconds, since a file system may not keep the finer part of the time.
        if (before == "this" && after) // not written again
            QCOMPARE(QFileInfo(file).lastModified().toUTC().toSecsSinceEpoch(), longAgo.toSecsSinceEpoch());
        QCOMPARE(storedChoice(), choice); // the choice stays as it was
        QCOMPARE(fileContent(startup::autostartFile()), repair);
    }

    // An entry that already names this helper is not written again.
    void autostartKept()
    {
        // The first call makes sure a current entry exists; the second, after the time is set
        // back, is the one being tested.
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

// Creates a QCoreApplication without a GUI, which thisProgram() needs for its path, and runs the
// private slots as tests.
QTEST_GUILESS_MAIN(StartupPiecesTest)
#include "tst_startup_pieces.moc"
