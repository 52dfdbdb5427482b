// The program started as a user starts it: a copy of brivane-vpn in a folder
// of its own with the recording helper beside it as "watchdog", private user
// folders, and the offscreen display. It runs its start-up, shows its first
// screen and (told so by the development switch) ends.
#include "support/helper_fixture.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QTest>

using namespace testsupport;

class StartupProgramTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString _program;

    QString path(const QString &name) const { return _dir.filePath(name); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_STATE_HOME", path("state"));
        env.insert("XDG_CACHE_HOME", path("cache"));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("RECORDING_HELPER_LOG", path("runs.log"));
        env.insert("RECORDING_HELPER_VALUES", path("values.txt"));
        env.insert("BRIVANE_DEV_EVENTS", path("events.log"));
        env.remove("BRIVANE_API_HOSTS");
        env.remove("BRIVANE_DEV_SCREENSHOT");
        return env;
    }

    QList<QStringList> takeRuns() { return takeRecordedRuns(path("runs.log")); }

    // What the program reported, but for its window coming and going.
    QStringList events() const
    {
        QFile file(path("events.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList events = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        events.removeIf([](const QString &event) { return event.startsWith(QLatin1String("window-")); });
        return events;
    }

    void writeFile(const QString &name, const QByteArray &content)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path(name)).absolutePath()));
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QString preferencesFile() const { return path("config/Brivane/BrivaneVPN.conf"); }
    QString autostartFile() const { return path("config/autostart/BrivaneVPN-StaleProxyFix.desktop"); }
    QString helper() const { return path("bin/watchdog"); }

    void start(QProcess &process, bool quitAfterFirstFrame)
    {
        QProcessEnvironment env = environment();
        if (quitAfterFirstFrame)
            env.insert("BRIVANE_DEV_QUIT_AFTER_FIRST_FRAME", "1");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(_program, {});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    }

    void runToFirstFrame()
    {
        QProcess process;
        start(process, true);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(QDir().mkpath(path("bin")));
        QVERIFY(QDir().mkdir(path("runtime")));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _program = path("bin/brivane-vpn");
        QVERIFY(copyExecutable(buildDir() + "/bin/brivane-vpn", _program));
    }

    void init()
    {
        QVERIFY(copyExecutable(buildDir() + "/tests/recording-helper", helper()));
        QFile::remove(path("events.log"));
        QFile::remove(autostartFile());
        takeRuns();
    }

    // Steps in order: the stale-proxy repair's two reads, the logon repair
    // (here an autostart entry, no helper run), then the preference store.
    void startUpSequence()
    {
        writeFile("values.txt", "ProxyEnable=0\nProxyServer=127.0.0.1:7890\n");
        writeFile("config/Brivane/BrivaneVPN.conf", "[General]\novrin_token=left-over\novrin_domain_index=4\n");

        runToFirstFrame();

        const QList<QStringList> expected{{"--reg", "get", "ProxyServer"}, {"--reg", "get", "ProxyEnable"}};
        QCOMPARE(takeRuns(), expected);
        QCOMPARE(events(), QStringList{"first-frame"});

        QFile entry(autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")), QStringList{"Exec=\"" + helper() + "\" --fix"});

        QSettings store(preferencesFile(), QSettings::IniFormat);
        QVERIFY(!store.contains("ovrin_token"));
        QCOMPARE(store.value("ovrin_domain_index").toInt(), 4);
    }

    // No helper anywhere: nothing is run, no repair is set up, and the first
    // screen still comes.
    void withoutHelper()
    {
        QFile::remove(helper());
        writeFile("config/Brivane/BrivaneVPN.conf", "[General]\novrin_token=left-over\n");
        runToFirstFrame();
        QCOMPARE(takeRuns(), QList<QStringList>{});
        QVERIFY(!QFile::exists(autostartFile()));
        QCOMPARE(events(), QStringList{"first-frame"});
        QVERIFY(!QSettings(preferencesFile(), QSettings::IniFormat).contains("ovrin_token"));
    }

    // A preference store that cannot be written (here a folder where its
    // file belongs) does not keep the window from opening. With no token to
    // remove nothing is written at all; a token the store cannot drop (here
    // one from the system-wide store behind the user's) is passed over with
    // a message on standard error.
    void unwritablePreferences_data()
    {
        QTest::addColumn<bool>("tokenLeft");
        QTest::newRow("nothing to remove") << false;
        QTest::newRow("token cannot be removed") << true;
    }

    void unwritablePreferences()
    {
        QFETCH(bool, tokenLeft);
        QFile::remove(preferencesFile());
        QVERIFY(QDir().mkpath(preferencesFile()));
        QProcessEnvironment env = environment();
        env.insert("BRIVANE_DEV_QUIT_AFTER_FIRST_FRAME", "1");
        env.insert("XDG_CONFIG_DIRS", path("system"));
        if (tokenLeft)
            writeFile("system/Brivane/BrivaneVPN.conf", "[General]\novrin_token=left-over\n");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(_program, {});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(events(), QStringList{"first-frame"});
        QCOMPARE(process.readAllStandardError().contains("BrivaneVPN.conf"), tokenLeft);
        QVERIFY(QDir(preferencesFile()).removeRecursively());
        QFile::remove(path("system/Brivane/BrivaneVPN.conf"));
    }

    // A second start hands over to the running client and ends at once,
    // without touching the system proxy or the logon repair.
    void secondInstance()
    {
        QProcess first;
        start(first, false);
        QDeadlineTimer shown(60000);
        while (!events().contains("first-frame") && !shown.hasExpired())
            QTest::qWait(20);
        QVERIFY(events().contains("first-frame"));
        const int runsOfFirst = takeRuns().size();
        QVERIFY(runsOfFirst > 0);

        QProcess second;
        start(second, false);
        QVERIFY2(second.waitForFinished(10000), "the second start did not end");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(takeRuns(), QList<QStringList>{});

        QTRY_COMPARE_WITH_TIMEOUT(events(), (QStringList{"first-frame", "raise"}), 10000);
        QCOMPARE(first.state(), QProcess::Running);

        first.kill();
        first.waitForFinished(10000);

        // With the first gone (killed, its lock left behind), a new start is
        // the running client again.
        QFile::remove(path("events.log"));
        runToFirstFrame();
        QCOMPARE(events(), QStringList{"first-frame"});
    }
};

QTEST_GUILESS_MAIN(StartupProgramTest)
#include "tst_startup_program.moc"
