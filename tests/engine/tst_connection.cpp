// The program's one connection with the stand-in core and the recording
// helper: operations run one at a time, a stop overtakes the attempts begun
// before it, and an overtaken attempt neither switches nor restores the
// proxy nor ends the core of a later one. Every end gives the user's own
// proxy back exactly, with the journal gone.
#include "engine/connection.h"

#include "support/helper_fixture.h"
#include "support/program_run.h"
#include "support/run_task.h"
#include "util/proxy_journal.h"

#include <QTest>

#include <optional>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int SettleLimit = 30000;

const QString Yaml = QStringLiteral("mixed-port: 7890\nmode: rule\n");

const QStringList EnableProxy{"--reg", "set", "ProxyServer", "127.0.0.1:7890"};

} // namespace

class ConnectionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;

    QString coreInSupport() const
    {
        return platform::filePath(platform::applicationSupportFolder(), platform::coreImageName());
    }
    QString standin() const
    {
        return buildDir() + QStringLiteral("/bin/") + platform::executableName(QStringLiteral("standin-core"));
    }
    QMap<QString, QString> systemProxy() const { return recordedProxy(_recording.values); }

    static MihomoEngine::Options options()
    {
        MihomoEngine::Options o;
        o.probeUrl = QStringLiteral("http://127.0.0.1:1/");
        return o;
    }

    // Nothing of the connection left: no core, the user's proxy exactly as
    // it was, no journal.
    void verifyDown(const Connection &connection)
    {
        QVERIFY(!connection.up() && !connection.busy());
        QVERIFY(!portOpen(7890));
        QVERIFY(!portOpen(9090));
        QCOMPARE(systemProxy(), UsersProxy);
        QVERIFY(!QFile::exists(ProxyJournal::defaultPath()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        QVERIFY(copyExecutable(RecordingHelper::program(),
                               besideProgram(platform::executableName(QStringLiteral("watchdog")))));
        QVERIFY(QFile::exists(standin()));
        QVERIFY2(!portOpen(9090) && !portOpen(7890), "ports 9090 and 7890 must be free");
    }

    void init()
    {
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        QVERIFY(writeRecordedProxy(_recording.values, UsersProxy));
        qunsetenv("RECORDING_HELPER_SLOW");
        _recording.takeRuns();
    }

    void cleanupTestCase()
    {
        QFile::remove(besideProgram(platform::executableName(QStringLiteral("watchdog"))));
    }

    // A stop that comes while a start is under way, at each of its moments.
    void stopOvertakesStart_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before the core answers") << "core";
        QTest::newRow("during the switch-on") << "switch";
        QTest::newRow("waiting for its turn") << "queued";
    }

    void stopOvertakesStart()
    {
        QFETCH(QString, when);
        Connection connection(options());
        QString config = Yaml;
        if (when == "core")
            config.prepend(QStringLiteral("standin-start-delay-ms: 1500\n"));
        else if (when == "switch")
            qputenv("RECORDING_HELPER_SLOW", "set ProxyServer=600");

        std::optional<QCoro::Task<>> earlier;
        if (when == "queued") {
            // A stop of an earlier connection is still taking it down.
            QVERIFY(runTask(connection.start(connection.begin(), Yaml)));
            qputenv("RECORDING_HELPER_SLOW", "set ProxyServer=600");
            _recording.takeRuns();
            earlier = connection.stop();
        }
        const Connection::Attempt attempt = connection.begin();
        QCoro::Task<bool> start = connection.start(attempt, config);
        if (when == "core")
            QTRY_VERIFY_WITH_TIMEOUT(portOpen(7890), SettleLimit);
        else if (when == "switch")
            QTRY_VERIFY_WITH_TIMEOUT(_recording.peekRuns().contains(EnableProxy), SettleLimit);
        QVERIFY(connection.busy());

        QCoro::Task<> stop = connection.stop();
        QVERIFY(!connection.current(attempt));
        const bool started = runTask(std::move(start));
        runTask(std::move(stop));
        if (earlier)
            runTask(std::move(*earlier));

        QVERIFY(!started);
        verifyDown(connection);
        const QList<QStringList> runs = _recording.takeRuns();
        // Switched only where the stop came too late to prevent it, and
        // then put back by the stop.
        QCOMPARE(runs.contains(EnableProxy), when == "switch");
        if (when == "queued") // never began: only the earlier stop ended a core
            QCOMPARE(runs.count(QStringList{"--kill", platform::coreImageName()}), 1);
    }

    // A new attempt after a stop: the overtaken one gives up, the new one
    // runs, and nothing of the old one touches it afterwards.
    void newAttemptAfterStop()
    {
        Connection connection(options());
        const Connection::Attempt first = connection.begin();
        QCoro::Task<bool> overtaken =
            connection.start(first, QStringLiteral("standin-start-delay-ms: 1500\n") + Yaml);
        QTRY_VERIFY_WITH_TIMEOUT(portOpen(7890), SettleLimit);
        QCoro::Task<> stop = connection.stop();
        QCoro::Task<bool> second = connection.start(connection.begin(), Yaml);

        QVERIFY(!runTask(std::move(overtaken)));
        runTask(std::move(stop));
        QVERIFY(runTask(std::move(second)));
        QVERIFY(connection.up() && !connection.busy());
        QVERIFY(portOpen(9090));
        QCOMPARE(systemProxy().value("ProxyServer"), "127.0.0.1:7890");
        // The journal holds the user's own values, not the client's.
        QCOMPARE(ProxyJournal(ProxyJournal::defaultPath()).read().value().server.value_or(QString()),
                 "proxy.corp.example:8080");

        // Time for anything of the first attempt to act: nothing does.
        QTest::qWait(1000);
        QVERIFY(connection.up());
        QVERIFY(portOpen(9090));

        runTask(connection.stop());
        verifyDown(connection);
    }
};

QTEST_GUILESS_MAIN(ConnectionTest)
#include "tst_connection.moc"
