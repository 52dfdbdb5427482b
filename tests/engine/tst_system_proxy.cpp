/*
 * Checks how the engine points the system proxy at its core and puts the user's settings back, by
 * comparing the exact helper runs, the values left behind and the journal file. Most tests put a
 * recording helper where the engine looks for the real one; it keeps the proxy values in a file
 * that setValues() and value() share with it. A test seeds that file, empties the list of runs,
 * calls the engine and compares the runs that followed. Switching on saves the user's values in
 * the journal first, and a restore or the start-up repair settles it. Failures are staged through
 * environment variables that the helper inherits. The last test uses the real helper on GNOME
 * settings.
 */
#include "engine/mihomo_engine.h"

#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "util/proxy_journal.h"

#include <QProcess>
#include <QTest>

using namespace testsupport;

namespace {

// Taken from the engine, so the expected runs follow its list when that changes.
const QString Bypass = QString::fromLatin1(MihomoEngine::ProxyBypass);
// Marks a name that is not there at all, as opposed to an empty string, which is a value without
// text.
const QString Absent = QStringLiteral("<absent>");

// These functions build the helper's argument lists, which are compared whole and in order with
// the recorded runs.
QStringList get(const char *name) { return {"--reg", "get", name}; }
QStringList set(const char *name, const QString &value) { return {"--reg", "set", name, value}; }
// Only ProxyEnable is expected with the trailing "dword"; the server and the bypass list are
// written as text through set().
QStringList setDword(const char *name, const QString &value) { return {"--reg", "set", name, value, "dword"}; }
QStringList del(const char *name) { return {"--reg", "del", name}; }
// Ends each expected restore, even one that puts no value back. A switch that fails stops before
// it.
const QStringList Refresh{"--refresh"};
// What a restore reads first: it only puts back what is still the client's.
const QList<QStringList> Reads{get("ProxyServer"), get("ProxyEnable"), get("ProxyOverride")};

} // namespace

class MihomoEngineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Shared by all tests and rows, so values and runs stay from one to the next until setValues()
    // and runs() clear them.
    RecordingHelper _recording;

    // The recording helper is copied under this same name, so the engine starts it just as it
    // would the real one.
    QString helperName() const { return platform::executableName(QStringLiteral("watchdog")); }

    void useHelper(const QString &program)
    {
        QVERIFY(copyExecutable(program, besideProgram(helperName())));
        // Drops the remembered path, so that the next helper run looks again at what now lies
        // beside the program.
        WinUtil::_exePath.reset();
    }
    void useRecordingHelper() { useHelper(RecordingHelper::program()); }

    // Hands out the runs since the last call and forgets them. A call that ignores the result
    // therefore clears away what the set-up ran, and must stand right before the step under test.
    QList<QStringList> runs() { return _recording.takeRuns(); }

    // The recording helper's proxy values: name=value lines; "<absent>" leaves a name out.
    void setValues(const QString &server, const QString &enable, const QString &override)
    {
        // Truncating replaces all three values at once; a name left out now does not linger from
        // an earlier row.
        QFile file(_recording.values);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An empty value still gets its "name=" line; only Absent writes none.
        const auto line = [&](const char *name, const QString &value) {
            if (value != Absent)
                file.write(QByteArray(name) + '=' + value.toUtf8() + '\n');
        };
        line("ProxyEnable", enable);
        line("ProxyOverride", override);
        line("ProxyServer", server);
    }
    // Reads a value as the helper left it, without starting the helper, so that the check adds no
    // run of its own.
    QString value(const char *name)
    {
        QFile file(_recording.values);
        if (!file.open(QIODevice::ReadOnly))
            return Absent;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The '=' keeps a name from matching a longer one, and what follows it is returned
            // whole. For "ProxyEnable=1" the name has 11 characters, so mid(12) gives "1".
            if (line.startsWith(QByteArray(name) + '='))
                return QString::fromUtf8(line.mid(qstrlen(name) + 1));
        }
        // A name without a line gives Absent, while "name=" gives an empty string, so callers can
        // tell the two apart.
        return Absent;
    }

    // Runs the real helper.
    static QString helper(const QStringList &arguments, int *exitCode = nullptr)
    {
        QProcess process;
        process.start(buildDir() + QStringLiteral("/bin/watchdog"), arguments);
        process.waitForFinished(10000);
        // The exit code is what tells an absent value from an empty one; callers that only want
        // the text leave the pointer out.
        if (exitCode)
            *exitCode = process.exitCode();
        // The line end after the printed value goes, so the text can be compared directly.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // Looks at the settings with GNOME's own tool, apart from the helper. It inherits
    // GSETTINGS_BACKEND and so reads the same key file.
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
        // Has to come before anything asks for a user folder, or the journal's default path would
        // lie in the real one.
        isolateUserFolders(_dir);
        // The real helper keeps the desktop's proxy settings in a key file
        // inside the test's folder.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        _recording.setUp(_dir);
    }

    // The copy lies beside the test program and not in _dir, so the temporary folder does not take
    // it along when it goes.
    void cleanupTestCase() { QFile::remove(besideProgram(helperName())); }

    // The first three columns are the user's values before the switch; `restore` is the full list
    // of runs that must bring them back.
    void enableThenRestore_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("enable");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QList<QStringList>>("restore");

        // The text values go back before ProxyEnable, so the switch takes its old state only when
        // the user's server is in place again.
        QTest::newRow("user had a proxy of their own")
            << "proxy.lan:3128" << "0" << "*.lan;<local>"
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), set("ProxyOverride", "*.lan;<local>"),
                                          setDword("ProxyEnable", "0"), Refresh};
        // Text that was absent is deleted, not written as empty, and an absent switch comes back
        // as 0.
        QTest::newRow("nothing set before")
            << Absent << Absent << Absent
            << Reads + QList<QStringList>{del("ProxyServer"), del("ProxyOverride"), setDword("ProxyEnable", "0"), Refresh};
        // Empty text leads to the same deletes as absent text, but the switch still goes back to
        // the user's 1.
        QTest::newRow("empty values count as absent")
            << "" << "1" << ""
            << Reads + QList<QStringList>{del("ProxyServer"), del("ProxyOverride"), setDword("ProxyEnable", "1"), Refresh};
        // The text has to come through the helper's output, its arguments and the UTF-8 values
        // file unchanged.
        QTest::newRow("non-ASCII")
            << QString::fromUtf8("代理.example:8080") << "1" << QString::fromUtf8("内部.lan")
            << Reads + QList<QStringList>{set("ProxyServer", QString::fromUtf8("代理.example:8080")),
                                          set("ProxyOverride", QString::fromUtf8("内部.lan")),
                                          setDword("ProxyEnable", "1"), Refresh};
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
        // All three values are read before the first is written; once ProxyServer holds the core's
        // address, the user's own can no longer be read from the settings.
        runTask(engine._enableSystemProxy());
        QVERIFY(engine.proxyApplied());
        // The switch last: the server and the bypass list are in place first.
        const QList<QStringList> enabling{get("ProxyServer"), get("ProxyEnable"), get("ProxyOverride"),
                                          set("ProxyServer", "127.0.0.1:7890"), set("ProxyOverride", Bypass),
                                          setDword("ProxyEnable", "1"), Refresh};
        QCOMPARE(runs(), enabling);
        QCOMPARE(value("ProxyServer"), QStringLiteral("127.0.0.1:7890"));
        // The journal stays for as long as the proxy is switched, so that a later start can repair
        // the settings if this client dies.
        QVERIFY(QFile::exists(engine._journal));

        runTask(engine._restoreSystemProxy());
        QVERIFY(!engine.proxyApplied());
        QCOMPARE(runs(), restore);
        // Everything is back, so the journal has to go: a left one would be acted on by the next
        // start-up repair.
        QVERIFY(!QFile::exists(engine._journal));

        // Restoring twice, or without switching on, runs no helper at all.
        runTask(engine._restoreSystemProxy());
        MihomoEngine fresh;
        runTask(fresh._restoreSystemProxy());
        QVERIFY(runs().isEmpty());
    }

    // The user's values before the switch are the same in each row: proxy.lan:3128, 0 and *.lan.
    // The bypass list is judged on its own, while the switch goes back only when both it and the
    // server are still as the client set them.
    void changedWhileConnected_data()
    {
        QTest::addColumn<QStringList>("now"); // ProxyServer, ProxyEnable, ProxyOverride, as another program left them
        QTest::addColumn<QList<QStringList>>("restore");
        QTest::addColumn<QStringList>("after");
        const QString core = QStringLiteral("127.0.0.1:7890");
        QTest::newRow("nothing changed")
            << QStringList{core, "1", Bypass}
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), set("ProxyOverride", "*.lan"),
                                          setDword("ProxyEnable", "0"), Refresh}
            << QStringList{"proxy.lan:3128", "0", "*.lan"};
        // Pointed elsewhere: the server and its switch are the other program's.
        QTest::newRow("another server")
            << QStringList{"other.example:8080", "1", Bypass}
            << Reads + QList<QStringList>{set("ProxyOverride", "*.lan"), Refresh}
            << QStringList{"other.example:8080", "1", "*.lan"};
        // The user's switch was 0 as well, so `after` cannot show who set it. Only the missing
        // ProxyEnable run shows that it was left alone.
        QTest::newRow("switched off")
            << QStringList{core, "0", Bypass}
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), set("ProxyOverride", "*.lan"), Refresh}
            << QStringList{"proxy.lan:3128", "0", "*.lan"};
        // The changed list stays, and it does not keep the server and the switch from going back.
        QTest::newRow("bypass list changed")
            << QStringList{core, "1", "mine.example"}
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), setDword("ProxyEnable", "0"), Refresh}
            << QStringList{"proxy.lan:3128", "0", "mine.example"};
        // A server that was removed counts as changed: neither proxy.lan:3128 nor the old switch
        // is written, though the switch still reads 1.
        QTest::newRow("server gone")
            << QStringList{Absent, "1", Bypass}
            << Reads + QList<QStringList>{set("ProxyOverride", "*.lan"), Refresh}
            << QStringList{Absent, "1", "*.lan"};
        // No value is the client's any more, so the restore reads, writes nothing and still
        // refreshes.
        QTest::newRow("all of it changed")
            << QStringList{"other.example:8080", "0", "mine.example"} << Reads + QList<QStringList>{Refresh}
            << QStringList{"other.example:8080", "0", "mine.example"};
    }

    // What the user or another program changed while connected stays as they
    // set it; the rest goes back, and the journal is settled.
    void changedWhileConnected()
    {
        QFETCH(QStringList, now);
        QFETCH(QList<QStringList>, restore);
        QFETCH(QStringList, after);
        useRecordingHelper();
        setValues("proxy.lan:3128", "0", "*.lan");
        MihomoEngine engine;
        runTask(engine._enableSystemProxy());
        // No core is started here, so the state that goes with one is set by hand, and taken back
        // before the restore.
        engine._running = true;
        // The answer is an optional; comparing with optional(true) also fails when there is no
        // answer.
        QCOMPARE(runTask(engine.systemProxyPointsAtCore()), std::optional(true));

        // Written straight into the file, as another program would do it, so the engine hears
        // nothing of the change.
        setValues(now[0], now[1], now[2]);
        runs();
        const bool pointsAtCore = now[0] == QStringLiteral("127.0.0.1:7890") && now[1] == QStringLiteral("1");
        QCOMPARE(runTask(engine.systemProxyPointsAtCore()), std::optional(pointsAtCore));
        // The question itself reads through the helper. Those runs are dropped here, so that the
        // next comparison holds only the restore.
        runs();

        engine._running = false;
        runTask(engine._restoreSystemProxy());
        QCOMPARE(runs(), restore);
        QCOMPARE(QStringList({value("ProxyServer"), value("ProxyEnable"), value("ProxyOverride")}), after);
        QVERIFY(!QFile::exists(engine._journal));
    }

    // Pointed at the core again after another program took it: the user's
    // own values still come back at the end.
    void reclaim()
    {
        useRecordingHelper();
        setValues("proxy.lan:3128", "0", "*.lan");
        MihomoEngine engine;
        // Without a switch before it there is nothing to reclaim, and the answer is false.
        QVERIFY(!runTask(engine.reclaimSystemProxy())); // nothing runs
        runTask(engine._enableSystemProxy());
        engine._running = true;
        setValues("other.example:8080", "1", "mine.example");
        runs();
        // Writes the client's three values again without reading first. Reading here would take
        // other.example:8080 and mine.example for the user's values and lose the real ones.
        QVERIFY(runTask(engine.reclaimSystemProxy()));
        QCOMPARE(runs(), (QList<QStringList>{set("ProxyServer", "127.0.0.1:7890"), set("ProxyOverride", Bypass),
                                             setDword("ProxyEnable", "1"), Refresh}));
        QCOMPARE(runTask(engine.systemProxyPointsAtCore()), std::optional(true));
        engine._running = false;
        runTask(engine._restoreSystemProxy());
        // The reclaim made all three values the client's again, so all three go back, including
        // the bypass list that the other program had changed.
        QCOMPARE(QStringList({value("ProxyServer"), value("ProxyEnable"), value("ProxyOverride")}),
                 QStringList({"proxy.lan:3128", "0", "*.lan"}));
    }

    void enableWithoutAnswer_data()
    {
        QTest::addColumn<QByteArray>("killed"); // RECORDING_HELPER_KILL; empty: no helper at all
        QTest::addColumn<QList<QStringList>>("expected");
        // Nothing can be recorded when no helper exists, so the expected list is empty.
        QTest::newRow("no helper") << QByteArray() << QList<QStringList>{};
        // One killed read does not cut the others short: all three are run, each once. Unlike a
        // write, a read is not tried again.
        const QList<QStringList> reads{get("ProxyServer"), get("ProxyEnable"), get("ProxyOverride")};
        QTest::newRow("server read killed") << QByteArray("get ProxyServer") << reads;
        QTest::newRow("switch read killed") << QByteArray("get ProxyEnable") << reads;
        QTest::newRow("bypass list read killed") << QByteArray("get ProxyOverride") << reads;
    }

    // A value that could not be read is not taken for an absent one: nothing
    // is switched, nothing kept, and there is nothing to restore.
    void enableWithoutAnswer()
    {
        QFETCH(QByteArray, killed);
        QFETCH(QList<QStringList>, expected);
        if (killed.isEmpty()) {
            // Only the row without a helper comes here. The copy from an earlier test must go, and
            // the remembered path with it.
            QFile::remove(besideProgram(helperName()));
            WinUtil::_exePath.reset();
        } else {
            useRecordingHelper();
        }
        // The user's own proxy is on here, so the checks at the end also show that a failed switch
        // does not turn it off.
        setValues("proxy.lan:3128", "1", "*.lan");
        runs();
        const QString journal = ProxyJournal::defaultPath();
        // A journal left by an earlier test would spoil the check below that this switch wrote
        // none.
        QFile::remove(journal);

        MihomoEngine engine;
        // The variable names the run to end by its first words, such as "get ProxyEnable". The
        // ended run is still recorded.
        qputenv("RECORDING_HELPER_KILL", killed);
        try {
            runTask(engine._enableSystemProxy());
            QFAIL("the switch did not fail");
        } catch (const std::exception &error) {
            // The text says that the system proxy settings could not be read. A failed write has a
            // text of its own, checked in switchThatFails().
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("无法读取系统代理设置"));
        }
        qunsetenv("RECORDING_HELPER_KILL");
        QVERIFY(!engine.proxyApplied());
        QCOMPARE(runs(), expected);
        QVERIFY(!QFile::exists(journal));
        QCOMPARE(value("ProxyServer"), QStringLiteral("proxy.lan:3128"));
        QCOMPARE(value("ProxyEnable"), QStringLiteral("1"));
        QCOMPARE(value("ProxyOverride"), QStringLiteral("*.lan"));

        // The row without a helper gets one again. Otherwise the empty list below would show only
        // that nothing could be recorded, not that the engine ran nothing.
        useRecordingHelper();
        runTask(engine._restoreSystemProxy());
        QVERIFY(runs().isEmpty());
    }

    // In each row the switch has already succeeded; the kill is set only for the restore. `after`
    // is what the settings hold once the engine has done what it can.
    void writeThatFails_data()
    {
        QTest::addColumn<QByteArray>("killed"); // RECORDING_HELPER_KILL, while switching back
        QTest::addColumn<bool>("once");         // only the first such run is killed
        QTest::addColumn<QList<QStringList>>("restore");
        QTest::addColumn<QStringList>("after"); // ProxyServer, ProxyEnable, ProxyOverride
        QTest::addColumn<bool>("journalKept");

        // ProxyOverride is absent, so putting it back is a delete and the rows cover that kind of
        // write too.
        const QStringList users{"proxy.lan:3128", "1", Absent};
        // A run ended from outside is tried once more.
        QTest::newRow("server killed once")
            << QByteArray("set ProxyServer") << true
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), set("ProxyServer", "proxy.lan:3128"),
                                  del("ProxyOverride"), setDword("ProxyEnable", "1"), Refresh}
            << users << false;
        // The second try succeeds, so ProxyEnable shows twice in the runs and the result is the
        // same as without a kill.
        QTest::newRow("switch killed once")
            << QByteArray("set ProxyEnable") << true
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), del("ProxyOverride"),
                                  setDword("ProxyEnable", "1"), setDword("ProxyEnable", "1"), Refresh}
            << users << false;
        // Never got through: the proxy is switched off rather than left on
        // towards the core, and the journal stays for the repairs.
        QTest::newRow("server never written")
            << QByteArray("set ProxyServer") << false
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), set("ProxyServer", "proxy.lan:3128"),
                                  del("ProxyOverride"), setDword("ProxyEnable", "0"), Refresh}
            << QStringList{"127.0.0.1:7890", "0", Absent} << true;
        // The server is back, but the client's bypass list is still there after two tries. One
        // text value missing is enough to write 0 instead of the user's 1.
        QTest::newRow("bypass list never deleted")
            << QByteArray("del ProxyOverride") << false
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), del("ProxyOverride"), del("ProxyOverride"),
                                  setDword("ProxyEnable", "0"), Refresh}
            << QStringList{"proxy.lan:3128", "0", Bypass} << true;
        // Both text values went back, so the user's 1 is tried, not 0. It reads 1 at the end
        // because the client had set 1 too, yet the write never succeeded and the journal stays.
        QTest::newRow("switch never written")
            << QByteArray("set ProxyEnable") << false
            << Reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), del("ProxyOverride"),
                                  setDword("ProxyEnable", "1"), setDword("ProxyEnable", "1"), Refresh}
            << QStringList{"proxy.lan:3128", "1", Absent} << true;
    }

    // The user's values go back even past a helper run ended from outside;
    // when one never does, the journal that holds them stays.
    void writeThatFails()
    {
        QFETCH(QByteArray, killed);
        QFETCH(bool, once);
        QFETCH(QList<QStringList>, restore);
        QFETCH(QStringList, after);
        QFETCH(bool, journalKept);
        useRecordingHelper();
        setValues("proxy.lan:3128", "1", Absent);
        MihomoEngine engine;
        runTask(engine._enableSystemProxy());
        runs();
        const ProxyJournal journal(engine._journal);
        const std::optional<ProxyValues> users = journal.read();
        // ProxyValues puts the switch first, then the server, then the bypass list, unlike the
        // lists of values in these tests. An absent value is kept as nullopt.
        QCOMPARE(users, std::optional(ProxyValues{"1", "proxy.lan:3128", std::nullopt}));

        const QString marker = _dir.filePath(QStringLiteral("killed-once"));
        // The folder is shared by all rows, so a marker from an earlier one has to go before it
        // can count for this one.
        QFile::remove(marker);
        qputenv("RECORDING_HELPER_KILL", killed);
        // Without the second variable each matching run is ended, the second try included.
        if (once)
            qputenv("RECORDING_HELPER_KILL_ONCE", marker.toUtf8());
        runTask(engine._restoreSystemProxy());
        // Later helper runs would inherit both variables, so they go before anything else is run.
        qunsetenv("RECORDING_HELPER_KILL");
        qunsetenv("RECORDING_HELPER_KILL_ONCE");
        QCOMPARE(runs(), restore);
        // Holds even when a value did not get back: the engine is done with the proxy, and what is
        // left is the repair's work.
        QVERIFY(!engine.proxyApplied());
        QCOMPARE(QStringList({value("ProxyServer"), value("ProxyEnable"), value("ProxyOverride")}), after);
        // A journal that stays must still hold the user's values from before the switch, not what
        // the failed restore left.
        QCOMPARE(journal.read(), journalKept ? users : std::nullopt);
        // The next row uses the same path and must not find this row's journal.
        journal.remove();
    }

    // The values are written in the order server, bypass list, switch, so each row fails one step
    // later and has one more value to put back.
    void switchThatFails_data()
    {
        QTest::addColumn<QByteArray>("killed"); // RECORDING_HELPER_KILL, while switching
        QTest::addColumn<QList<QStringList>>("switching");
        QTest::addColumn<QList<QStringList>>("restore"); // only what the switch wrote
        const QList<QStringList> reads = Reads;
        // Two tries, then the switch gives up without writing the rest or refreshing. The server
        // is still the user's, so the restore has nothing to write.
        QTest::newRow("server") << QByteArray("set ProxyServer")
                                << reads + QList<QStringList>{set("ProxyServer", "127.0.0.1:7890"),
                                                              set("ProxyServer", "127.0.0.1:7890")}
                                << reads + QList<QStringList>{Refresh};
        // The server got through and is put back. The bypass list never became the client's, so it
        // is not touched.
        QTest::newRow("bypass list") << QByteArray("set ProxyOverride")
                                     << reads + QList<QStringList>{set("ProxyServer", "127.0.0.1:7890"),
                                                                   set("ProxyOverride", Bypass),
                                                                   set("ProxyOverride", Bypass)}
                                     << reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"), Refresh};
        // Both text values go back. ProxyEnable is still the user's 0 and gets no run.
        QTest::newRow("switch") << QByteArray("set ProxyEnable")
                                << reads + QList<QStringList>{set("ProxyServer", "127.0.0.1:7890"),
                                                              set("ProxyOverride", Bypass),
                                                              setDword("ProxyEnable", "1"),
                                                              setDword("ProxyEnable", "1")}
                                << reads + QList<QStringList>{set("ProxyServer", "proxy.lan:3128"),
                                                              set("ProxyOverride", "*.lan"), Refresh};
    }

    // A value that cannot be written fails the switch, never switching the
    // user's own server on; what was written goes back.
    void switchThatFails()
    {
        QFETCH(QByteArray, killed);
        QFETCH(QList<QStringList>, switching);
        QFETCH(QList<QStringList>, restore);
        useRecordingHelper();
        // The user's proxy is off, so a 1 found after the failure could only come from the failed
        // switch.
        setValues("proxy.lan:3128", "0", "*.lan");
        runs();
        MihomoEngine engine;
        qputenv("RECORDING_HELPER_KILL", killed);
        try {
            runTask(engine._enableSystemProxy());
            QFAIL("the switch did not fail");
        } catch (const std::exception &error) {
            // The text says that the system proxy could not be set.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("无法设置系统代理"));
        }
        qunsetenv("RECORDING_HELPER_KILL");
        QCOMPARE(runs(), switching);
        QCOMPARE(value("ProxyEnable"), QStringLiteral("0"));
        // True although the switch threw: part of it may be written by then, and a restore runs
        // nothing for an engine that has not applied the proxy.
        QVERIFY(engine.proxyApplied());
        runTask(engine._restoreSystemProxy());
        QCOMPARE(runs(), restore);
        QCOMPARE(QStringList({value("ProxyServer"), value("ProxyEnable"), value("ProxyOverride")}),
                 QStringList({"proxy.lan:3128", "0", "*.lan"}));
        QVERIFY(!QFile::exists(engine._journal));
    }

    // `pad` is white space put around the values the helper prints, and `killed` names a run to
    // end. An empty `after` means that the settings must stay as they were.
    void cleanupStaleProxy_data()
    {
        QTest::addColumn<QStringList>("now"); // ProxyServer, ProxyEnable, ProxyOverride
        QTest::addColumn<QByteArray>("pad");
        QTest::addColumn<QByteArray>("killed"); // RECORDING_HELPER_KILL
        QTest::addColumn<QByteArray>("journal"); // "" for none
        QTest::addColumn<QList<QStringList>>("expected");
        QTest::addColumn<QStringList>("after"); // empty: as now
        QTest::addColumn<bool>("journalKept");

        const QString core = QStringLiteral("127.0.0.1:7890");
        const QString user = ProxyJournal::currentUser();
        // Journal of a user whose proxy was on, with a server and no bypass list. It is bound to
        // the user's name, which encode() takes as its second argument.
        const QByteArray users = ProxyJournal::encode(
            {QStringLiteral("1"), QStringLiteral("proxy.corp.example:8080"), std::nullopt}, user);
        // One changed digit in the stored server is enough for the journal to count as damaged.
        QByteArray damaged = users;
        damaged.replace("8080", "8081");
        // A whole journal, but made for another user name, so it must not be applied here.
        const QByteArray foreign = ProxyJournal::encode({QStringLiteral("1"), QStringLiteral("x:1"), std::nullopt},
                                                        user + "-other");
        const QList<QStringList> reads{get("ProxyServer"), get("ProxyEnable"), get("ProxyOverride")};

        // The bypass list is not read: without a usable journal there is nothing to put back, and
        // the server and the switch decide alone.
        const QList<QStringList> repair{get("ProxyServer"), get("ProxyEnable"), setDword("ProxyEnable", "0"), Refresh};
        // Short form for the rows that need neither white space nor a killed run.
        const auto row = [](const char *name, const QStringList &now, const QByteArray &journal,
                            const QList<QStringList> &expected, const QStringList &after, bool kept) {
            QTest::newRow(name) << now << QByteArray() << QByteArray() << journal << expected << after << kept;
        };
        // Without a journal: a proxy at the core is switched off, any other left alone.
        row("left on by a crash", {core, "1", "localhost"}, {}, repair, {core, "0", "localhost"}, false);
        // The printed values must be stripped before they are compared, or the core's address
        // would look like another proxy and stay switched on.
        QTest::newRow("white space around the values")
            << QStringList{core, "1", "localhost"} << QByteArray(" \r\n") << QByteArray() << QByteArray() << repair
            << QStringList{core, "0", "localhost"} << false;
        // The switch is read after the server matched, and at 0 there is nothing left to do.
        row("already off", {core, "0", "localhost"}, {}, {get("ProxyServer"), get("ProxyEnable")}, {}, false);
        // A server that is not the core's ends the repair after a single read.
        row("another proxy", {"proxy.lan:3128", "1", "localhost"}, {}, {get("ProxyServer")}, {}, false);
        // The port belongs to the comparison: 7891 on the same address is not this core.
        row("other port", {"127.0.0.1:7891", "1", "localhost"}, {}, {get("ProxyServer")}, {}, false);
        row("no proxy", {Absent, "1", "localhost"}, {}, {get("ProxyServer")}, {}, false);
        // The proxy is switched off as if there were no journal, but the file stays.
        row("damaged journal", {core, "1", Bypass}, damaged, repair, {core, "0", Bypass}, true);
        // The same result for a journal that is whole but belongs to someone else; it is neither
        // applied nor deleted.
        row("another user's journal", {core, "1", Bypass}, foreign, repair, {core, "0", Bypass}, true);

        // With one: the user's values back while each value is the user's
        // or the client's; the server and the bypass list always (on GNOME
        // the server is two keys), the switch when it is not the user's.
        row("crash with the user's values kept", {core, "1", Bypass}, users,
            reads + QList<QStringList>{set("ProxyServer", "proxy.corp.example:8080"), del("ProxyOverride"), Refresh},
            {"proxy.corp.example:8080", "1", Absent}, false);
        // Both lists are in the order server, switch, bypass list, and they differ in each place,
        // so a value always shows whose it is.
        const QStringList own{"proxy.lan:3128", "0", "*.lan;<local>"};
        const QStringList client{core, "1", Bypass};
        // The journal wants the switch first, hence own[1] before own[0].
        const QByteArray switchedOff = ProxyJournal::encode({own[1], own[0], own[2]}, user);
        // Goes through all eight ways to mix the client's and the user's values, as a switch or
        // restore that was cut off could leave them. Bit 0 stands for the server, bit 1 for the
        // switch and bit 2 for the bypass list. Mixture 5, binary 101, has the client's server and
        // bypass list but the user's switch.
        for (int mixture = 0; mixture < 8; ++mixture) {
            QStringList now;
            QStringList whose;
            for (int i = 0; i < 3; ++i) {
                const bool clients = mixture & (1 << i);
                now << (clients ? client[i] : own[i]);
                whose << (clients ? "client's" : "user's");
            }
            QList<QStringList> expected = reads;
            // Both text values are expected even when they are the user's already, so mixture 0
            // has these two runs as well.
            expected << set("ProxyServer", own[0]) << set("ProxyOverride", own[2]);
            // True exactly when bit 1 is set, as the client's switch is 1 and the user's 0.
            // Mixture 5 therefore gets no ProxyEnable run, and mixture 2 gets one.
            if (now[1] != own[1])
                expected << setDword("ProxyEnable", own[1]);
            expected << Refresh;
            QTest::addRow("server %s, switch %s, bypass list %s", qPrintable(whose[0]), qPrintable(whose[1]),
                          qPrintable(whose[2]))
                << now << QByteArray() << QByteArray() << switchedOff << expected << own << false;
        }
        // The same state as mixture 5, now with white space around the values; unstripped they
        // would match neither the client nor the user.
        QTest::newRow("half switched, white space around the values")
            << QStringList{core, "0", Bypass} << QByteArray(" \r\n") << QByteArray() << switchedOff
            << reads + QList<QStringList>{set("ProxyServer", own[0]), set("ProxyOverride", own[2]), Refresh} << own
            << false;
        // A journal that says there was nothing is not the same as no journal: it lets the repair
        // delete the client's values instead of only switching off.
        const QByteArray nothing = ProxyJournal::encode({std::nullopt, std::nullopt, std::nullopt}, user);
        // The server is gone already, which matches the journal, so the repair goes on and the
        // delete is simply run again.
        row("nothing of the user's, half restored", {Absent, "1", Bypass}, nothing,
            reads + QList<QStringList>{del("ProxyServer"), del("ProxyOverride"), setDword("ProxyEnable", "0"), Refresh},
            {Absent, "0", Absent}, false);

        // A value that is neither: the user's own since, the journal out of date.
        row("journal out of date", {"proxy.lan:3128", "1", "localhost"}, users, {get("ProxyServer")}, {}, false);
        // The first value already belongs to neither side, so reading stops there; the journal is
        // dropped and the settings stay.
        row("server changed since", {"other.example:1", "1", Bypass}, switchedOff, {get("ProxyServer")}, {}, false);
        // The user's switch and the client's are both 1 here, so a 0 can only have been set since.
        row("switch changed since", {core, "0", Bypass}, users, {get("ProxyServer"), get("ProxyEnable")}, {}, false);
        // The server and the switch are the client's, so it takes the third read to find the value
        // that is neither.
        row("bypass list changed since", {core, "1", "mine.example"}, switchedOff, reads, {}, false);

        // No answer, no judgement: nothing is touched and the journal waits.
        QTest::newRow("a read killed")
            << client << QByteArray() << QByteArray("get ProxyEnable") << switchedOff
            << QList<QStringList>{get("ProxyServer"), get("ProxyEnable")} << QStringList() << true;
        // A text value that cannot be written back: switched off, the journal stays.
        QTest::newRow("a write killed")
            << client << QByteArray() << QByteArray("set ProxyServer") << switchedOff
            << reads + QList<QStringList>{set("ProxyServer", own[0]), set("ProxyServer", own[0]),
                                         set("ProxyOverride", own[2]), setDword("ProxyEnable", "0"), Refresh}
            << QStringList{core, "0", own[2]} << true;
    }

    // The start-up repair.
    void cleanupStaleProxy()
    {
        // Each row seeds the settings and the journal by hand, so the repair meets them as a new
        // start of the client would.
        QFETCH(QStringList, now);
        QFETCH(QByteArray, pad);
        QFETCH(QByteArray, killed);
        QFETCH(QByteArray, journal);
        QFETCH(QList<QStringList>, expected);
        QFETCH(QStringList, after);
        QFETCH(bool, journalKept);
        useRecordingHelper();
        setValues(now[0], now[1], now[2]);
        const QString journalPath = _dir.filePath(QStringLiteral("proxy-journal"));
        // Rows that expect the journal to be kept leave it behind for the next one.
        QFile::remove(journalPath);
        // The bytes are written as they are, without ProxyJournal, so that damaged and foreign
        // journals can be given too.
        if (!journal.isEmpty()) {
            QFile file(journalPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(journal);
        }
        runs();
        qputenv("RECORDING_HELPER_PAD", pad);
        qputenv("RECORDING_HELPER_KILL", killed);
        // A static call: the repair has no engine that remembers the switch, only the settings and
        // the journal at the path it is given.
        runTask(MihomoEngine::cleanupStaleProxy(journalPath));
        qunsetenv("RECORDING_HELPER_PAD");
        qunsetenv("RECORDING_HELPER_KILL");
        QCOMPARE(runs(), expected);
        // Gone when the journal was applied or out of date; still there when it was unusable, a
        // read got no answer or a write failed.
        QCOMPARE(QFile::exists(journalPath), journalKept);
        QCOMPARE(QStringList({value("ProxyServer"), value("ProxyEnable"), value("ProxyOverride")}),
                 after.isEmpty() ? now : after);
    }

    void realHelperRoundTrip()
    {
#ifdef Q_OS_WIN
        QSKIP("it checks the result in GNOME's proxy settings");
#endif
        const QString real = buildDir() + QStringLiteral("/bin/watchdog");
        // The real helper is a program of its own, so a build without it skips the test instead of
        // failing.
        if (!QFile::exists(real))
            QSKIP("the helper is not built");
        useHelper(real);

        // The user's own setting: an automatic configuration with its URL.
        gsettings({"set", "org.gnome.system.proxy", "mode", "auto"});
        gsettings({"set", "org.gnome.system.proxy", "autoconfig-url", "http://wpad.lan/proxy.pac"});
        gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['intranet.lan', '10.0.0.0/8']"});
        // The recursive list also takes in the schemas below this one, such as the HTTP host and
        // port, so a single changed key shows in the comparison.
        const QString before = gsettings({"list-recursively", "org.gnome.system.proxy"});

        MihomoEngine engine;
        runTask(engine._enableSystemProxy());
        QCOMPARE(helper({"--reg", "get", "ProxyEnable"}), QStringLiteral("1"));
        QCOMPARE(helper({"--reg", "get", "ProxyServer"}), QStringLiteral("127.0.0.1:7890"));
        QCOMPARE(helper({"--reg", "get", "ProxyOverride"}), Bypass);
        // The helper's 1 means manual mode in GNOME.
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'manual'"));

        runTask(engine._restoreSystemProxy());
        // Comparing the helper's three values would not be enough: automatic mode reads as
        // ProxyEnable 0, as checked below, so its loss would go unnoticed there.
        QCOMPARE(gsettings({"list-recursively", "org.gnome.system.proxy"}), before);

        // A client that died while connected: the next start puts the
        // user's own setting back from the journal, exactly.
        runTask(engine._enableSystemProxy());
        QVERIFY(QFile::exists(engine._journal));
        // Without an argument the repair uses the default journal, the one this engine has just
        // written.
        runTask(MihomoEngine::cleanupStaleProxy());
        QCOMPARE(gsettings({"list-recursively", "org.gnome.system.proxy"}), before);
        QVERIFY(!QFile::exists(engine._journal));

        // A client that ended part way through the switch: the server and
        // the bypass list are the client's, the switch is not yet. The
        // repair puts them back and leaves the automatic mode as it is.
        const auto read = [](const char *name) -> std::optional<QString> {
            int exitCode = 0;
            const QString text = helper({"--reg", "get", name}, &exitCode);
            // The helper reports an absent value through its exit code; an empty text with code 0
            // is still a value.
            return exitCode == 0 ? std::optional(text) : std::nullopt;
        };
        // Written by hand while the settings are still the user's, just as a switch does before
        // its first write.
        QVERIFY(ProxyJournal(ProxyJournal::defaultPath())
                    .write({read("ProxyEnable"), read("ProxyServer"), read("ProxyOverride")}));
        // Automatic mode is not a manual proxy, so the helper reads it as 0.
        QCOMPARE(read("ProxyEnable"), std::optional<QString>("0"));
        // These are the first two steps of a switch; leaving out ProxyEnable stands for the client
        // ending at that point.
        helper({"--reg", "set", "ProxyServer", "127.0.0.1:7890"});
        helper({"--reg", "set", "ProxyOverride", Bypass});
        // Makes sure that the half switch really reached the settings, or the repair would pass
        // with nothing to put back.
        QCOMPARE(read("ProxyOverride"), std::optional(Bypass));
        runTask(MihomoEngine::cleanupStaleProxy());
        QCOMPARE(gsettings({"list-recursively", "org.gnome.system.proxy"}), before);
        QVERIFY(!QFile::exists(ProxyJournal::defaultPath()));

        // Without a journal, the plain repair switches it off.
        runTask(engine._enableSystemProxy());
        // With the journal gone, the repair can only see that the proxy points at the core.
        QFile::remove(engine._journal);
        runTask(MihomoEngine::cleanupStaleProxy());
        int exitCode = 0;
        QCOMPARE(helper({"--reg", "get", "ProxyEnable"}, &exitCode), QStringLiteral("0"));
        // Off means no longer manual, and here the mode is automatic again, while the helper reads
        // 0.
        QCOMPARE(gsettings({"get", "org.gnome.system.proxy", "mode"}), QStringLiteral("'auto'"));
    }
};

QTEST_GUILESS_MAIN(MihomoEngineTest)
#include "tst_system_proxy.moc"
