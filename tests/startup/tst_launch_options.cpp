// How the program was started, and whether a start signs in and connects by
// itself: the command line, the decision from what the preference store
// keeps, and the reading of the store.
#include "launch_options.h"

#include "support/helper_fixture.h"

#include <QSettings>
#include <QTest>

#include <optional>

using namespace testsupport;

// Checks the path from command line and stored preferences to the choice of connecting unasked.
// Two table-driven tests feed rows from their _data slots to LaunchOptions::parse and to a
// ConnectOnStart built directly from its two fields, so neither reads the store. The last test
// goes through the preference file, writing and reading it both through ConnectOnStart and through
// QSettings. Qt Test runs initTestCase first, which sets up the user folders before that file is
// touched.
class LaunchOptionsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // The variable is read at each call, so the path follows the environment in force then; call
    // it only after initTestCase.
    static QString preferencesFile()
    {
        return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Brivane/BrivaneVPN.conf"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("byComputer");
        QTest::newRow("started by the user") << QStringList{"brivane-vpn"} << false;
        QTest::newRow("started by the computer") << QStringList{"brivane-vpn", "--autostart"} << true;
        QTest::newRow("among others") << QStringList{"brivane-vpn", "-platform", "xcb", "--autostart", "x"} << true;
        // The first argument is the program's own name and doesn't count, even when it reads
        // --autostart.
        QTest::newRow("program named so") << QStringList{"--autostart"} << false;
        // Only the whole argument in its exact spelling and case counts.
        QTest::newRow("near misses") << QStringList{"brivane-vpn", "--autostart=1", "-autostart", "--AUTOSTART"}
                                     << false;
        QTest::newRow("nothing at all") << QStringList{} << false;
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, byComputer);
        QCOMPARE(LaunchOptions::parse(arguments).byComputer, byComputer);
    }

    // Connects: the option on, a login remembered, the sign-in valid, and the
    // last connection (if any) ended as the user ended it.
    void decision_data()
    {
        QTest::addColumn<bool>("option");
        // An empty optional means no connection has ended yet, which allows a try just as "normal"
        // does.
        QTest::addColumn<std::optional<QString>>("lastEnd");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<bool>("validSession");
        // Trying depends on option and lastEnd alone, while connecting also needs remembered and
        // validSession: the last two rows still try but don't connect.
        QTest::addColumn<bool>("tries");
        QTest::addColumn<bool>("connects");
        const std::optional<QString> none;
        // Wraps the text in the column's exact type, since Qt Test checks each streamed value's
        // type against its column.
        const auto end = [](const char *how) { return std::optional<QString>(QString::fromLatin1(how)); };
        QTest::newRow("all there, ended normally") << true << end("normal") << true << true << true << true;
        QTest::newRow("all there, never connected") << true << none << true << true << true << true;
        QTest::newRow("option off") << false << end("normal") << true << true << false << false;
        QTest::newRow("after a loss") << true << end("lost") << true << true << false << false;
        QTest::newRow("after a kick") << true << end("kicked") << true << true << false << false;
        QTest::newRow("after the device limit") << true << end("device_limit") << true << true << false << false;
        QTest::newRow("after the end-of-service notice")
            << true << end("end_of_service") << true << true << false << false;
        // An unknown end blocks the try: only "normal" or no end lets it through.
        QTest::newRow("an end nobody wrote") << true << end("whatever") << true << true << false << false;
        QTest::newRow("nothing remembered") << true << end("normal") << false << true << true << false;
        QTest::newRow("sign-in failed") << true << end("normal") << true << false << true << false;
    }

    void decision()
    {
        QFETCH(bool, option);
        QFETCH(std::optional<QString>, lastEnd);
        QFETCH(bool, remembered);
        QFETCH(bool, validSession);
        QFETCH(bool, tries);
        QFETCH(bool, connects);
        const ConnectOnStart start{option, lastEnd};
        QCOMPARE(start.tries(), tries);
        QCOMPARE(start.connects(remembered, validSession), connects);
        // In the tray only when the computer started it and it tries.
        QCOMPARE(start.startsInTray(LaunchOptions{true}), tries);
        // A start by the user shows the window even in rows where it tries to connect.
        QVERIFY(!start.startsInTray(LaunchOptions{false}));
    }

    // Off by default; kept as the store holds it; the option written as 1 or 0.
    void fromPreferences()
    {
        // Without the file, the first read must yield the defaults, whatever an earlier run left.
        QFile::remove(preferencesFile());
        ConnectOnStart start = ConnectOnStart::fromPreferences();
        QVERIFY(!start.option);
        QVERIFY(!start.lastEnd);

        ConnectOnStart::setOption(true);
        {
            // The inner scope destroys this store, which writes "kicked" out before
            // fromPreferences reads it.
            QSettings store(preferencesFile(), QSettings::IniFormat);
            QCOMPARE(store.value(ConnectOnStart::OptionKey).toInt(), 1);
            store.setValue(ConnectOnStart::LastEndKey, "kicked");
        }
        start = ConnectOnStart::fromPreferences();
        QVERIFY(start.option);
        QCOMPARE(start.lastEnd.value_or(QString()), "kicked");
        // The option is on here, so the stored "kicked" alone stops the try.
        QVERIFY(!start.tries());

        ConnectOnStart::setOption(false);
        QSettings store(preferencesFile(), QSettings::IniFormat);
        QCOMPARE(store.value(ConnectOnStart::OptionKey).toInt(), 0);
        QVERIFY(!ConnectOnStart::fromPreferences().option);
    }
};

QTEST_GUILESS_MAIN(LaunchOptionsTest)
#include "tst_launch_options.moc"
