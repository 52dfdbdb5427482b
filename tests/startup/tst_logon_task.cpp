// The logon repair on Windows, end to end: the client's start-up asks the
// real helper to run the schtasks command line, and a recording
// "schtasks.exe" in the system folder (where the helper looks for it) writes
// down the arguments it was given, as Windows programs read them. Where
// schtasks refuses (a user who is no administrator), the user's Run key
// carries the repair instead. The same key holds the entry that starts the
// client with the computer, a value of its own beside the repair's.
#include "startup.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "util/platform.h"
#include "util/preferences.h"
#include "util/winutil.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>
#include <shellapi.h>

using namespace testsupport;

namespace {

QString systemFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)));
}

// A command line split as Windows programs split theirs.
QStringList splitAsWindowsDoes(const QString &commandLine)
{
    int count = 0;
    LPWSTR *words = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(commandLine.utf16()), &count);
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QString::fromWCharArray(words[i]));
    LocalFree(words);
    return list;
}

} // namespace

class LogonTaskTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;
    QString _schtasks;

    static QSettings wineOverrides()
    {
        return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides"), QSettings::NativeFormat);
    }

    QString realHelper() const { return buildDir() + QStringLiteral("/bin/watchdog.exe"); }

    static QSettings runKey() { return QSettings(QString::fromLatin1(startup::RunKey), QSettings::NativeFormat); }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(QFile::exists(realHelper()));
        _recording.setUp(_dir);
        // Wine's own schtasks.exe is put aside for the recording one, and
        // back at the end.
        _schtasks = systemFolder() + QStringLiteral("/schtasks.exe");
        const QString aside = _schtasks + QStringLiteral(".wine");
        if (!QFile::exists(aside))
            QVERIFY(QFile::rename(_schtasks, aside));
        QVERIFY(copyExecutable(RecordingHelper::program(), _schtasks));
        // Wine runs its own built-in programs in place of files with their
        // names unless told otherwise.
        wineOverrides().setValue(QStringLiteral("schtasks.exe"), QStringLiteral("native"));
    }

    void cleanupTestCase()
    {
        wineOverrides().remove(QStringLiteral("schtasks.exe"));
        const QString aside = _schtasks + QStringLiteral(".wine");
        if (QFile::exists(aside)) {
            QFile::remove(_schtasks);
            QFile::rename(aside, _schtasks);
        }
    }

    void taskCommandLine_data()
    {
        QTest::addColumn<QString>("organization"); // names the application-data folder
        QTest::newRow("plain") << "Brivane";
        QTest::newRow("blank and Chinese") << QString::fromUtf8("Brivane 测试");
        QTest::newRow("apostrophe and ampersand") << "Brivane's & Co";
    }

    // The helper in the application-data folder: the task runs it there,
    // whatever the folder's name holds.
    void taskCommandLine()
    {
        QFETCH(QString, organization);
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN"));
        const QString helper = platform::filePath(platform::applicationSupportFolder(),
                                                  platform::executableName(QStringLiteral("watchdog")));
        auto remove = qScopeGuard([&] { QDir(platform::applicationSupportFolder()).removeRecursively(); });
        QVERIFY(copyExecutable(realHelper(), helper));
        WinUtil::_exePath.reset();
        QCOMPARE(WinUtil::exe(), helper);
        _recording.takeRuns();

        runTask(startup::ensureLoginSelfHeal());

        const QList<QStringList> runs = _recording.takeRuns();
        QCOMPARE(runs.size(), 1);
        const QStringList expected{"/Create", "/TN", "BrivaneVPN-StaleProxyFix", "/SC", "ONLOGON",
                                   "/TR", QLatin1Char('"') + helper + QStringLiteral("\" --fix"), "/F"};
        QCOMPARE(runs.first(), expected);
        // At logon, Windows starts the task's command: the helper, in fix mode.
        QCOMPARE(splitAsWindowsDoes(runs.first().value(6)), (QStringList{helper, "--fix"}));
    }

    // The task where schtasks makes it, the Run entry where it refuses; the
    // other one goes, and the preference store tells which is in place.
    void taskOrRunEntry_data()
    {
        QTest::addColumn<int>("schtasksExit");
        QTest::newRow("task made") << 0;
        QTest::newRow("task refused") << 1;
    }

    void taskOrRunEntry()
    {
        QFETCH(int, schtasksExit);
        QCoreApplication::setOrganizationName(QStringLiteral("Brivane"));
        QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN"));
        const QString helper = platform::filePath(platform::applicationSupportFolder(),
                                                  platform::executableName(QStringLiteral("watchdog")));
        auto remove = qScopeGuard([&] {
            QDir(platform::applicationSupportFolder()).removeRecursively();
            runKey().remove(QLatin1String(startup::LogonTaskName));
            qunsetenv("RECORDING_HELPER_EXIT");
        });
        QVERIFY(copyExecutable(realHelper(), helper));
        WinUtil::_exePath.reset();
        // What an earlier start left: the other kind of repair.
        if (schtasksExit == 0)
            runKey().setValue(QLatin1String(startup::LogonTaskName), QStringLiteral("old"));
        qputenv("RECORDING_HELPER_EXIT", QByteArray::number(schtasksExit));

        runTask(startup::ensureLoginSelfHeal());

        const QVariant entry = runKey().value(QLatin1String(startup::LogonTaskName));
        const Preferences preferences;
        if (schtasksExit == 0) {
            QVERIFY(!entry.isValid());
            QCOMPARE(preferences.text(QString::fromLatin1(startup::LogonRepairKey)).value_or(QString()), "task");
        } else {
            QCOMPARE(entry.toString(), startup::runEntry(helper));
            // At logon, Windows runs the entry's command: the helper, in fix mode.
            QCOMPARE(splitAsWindowsDoes(entry.toString()), (QStringList{helper, "--fix"}));
            QCOMPARE(preferences.text(QString::fromLatin1(startup::LogonRepairKey)).value_or(QString()), "run");
        }
        _recording.takeRuns();
    }

    // Ticked: a Run value of its own names this program with --autostart;
    // one naming another program is put right at the next start; unticked:
    // it goes. The repair's value is never touched.
    void startWithComputer()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Brivane"));
        QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN"));
        const QString name = startup::startEntryName();
        QCOMPARE(name, "Brivane VPN");
        const QString repairName = QLatin1String(startup::LogonTaskName);
        const QString repair = QStringLiteral("\"C:\\helper\\watchdog.exe\" --fix");
        const QString choiceKey = QString::fromLatin1(startup::StartWithComputerKey);
        runKey().setValue(repairName, repair);
        auto remove = qScopeGuard([&] {
            runKey().remove(repairName);
            runKey().remove(name);
            Preferences().remove(choiceKey);
        });
        const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());

        QVERIFY(startup::setStartWithComputer(true));
        const QString command = runKey().value(name).toString();
        QCOMPARE(command, startup::startCommand(program));
        // At logon, Windows runs the value's command: this program, started
        // by the computer.
        QCOMPARE(splitAsWindowsDoes(command), (QStringList{program, "--autostart"}));
        QVERIFY(startup::startsWithComputer());
        QCOMPARE(Preferences().integer(choiceKey).value_or(-1), qint64(1));

        runKey().setValue(name, QStringLiteral("\"C:\\old\\brivane-vpn.exe\" --autostart"));
        QVERIFY(!startup::startsWithComputer());
        startup::repairStartWithComputer();
        QCOMPARE(runKey().value(name).toString(), startup::startCommand(program));

        QVERIFY(!startup::setStartWithComputer(false));
        QVERIFY(!runKey().contains(name));
        QCOMPARE(Preferences().integer(choiceKey).value_or(-1), qint64(0));
        QCOMPARE(runKey().value(repairName).toString(), repair);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    LogonTaskTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logon_task.moc"
