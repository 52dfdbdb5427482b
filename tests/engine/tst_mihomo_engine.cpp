#include "engine/mihomo_engine.h"

#include "support/helper_fixture.h"
#include "support/program_run.h"
#include "support/run_task.h"
#include "util/preferences.h"
#include "util/proxy_journal.h"
#include "util/support_log.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Answers every request with one fixed status, or never when silent.
class Origin : public QTcpServer
{
public:
    explicit Origin(int status, quint16 port = 0, bool silent = false)
        : _status(status), _silent(silent)
    {
        listen(QHostAddress::LocalHost, port);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                _held.append(socket);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++requests;
                    if (_silent)
                        return;
                    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(_status)
                                  + " X\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(serverPort()); }
    int requests = 0;

private:
    int _status;
    bool _silent;
    QList<QTcpSocket *> _held;
};

bool controlAnswers(const QString &secret)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:9090/version")));
    request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(3000);
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

const QString Yaml = QStringLiteral("mixed-port: 7890\nmode: rule\n");

// Set for a copy of this program that owns a running engine (see ownAnEngine).
constexpr auto EngineOwnerVariable = "BRIVANE_TEST_ENGINE_OWNER";

// Whether the process runs; one that has ended but is not reaped yet counts
// as ended.
bool processRuns(qint64 pid)
{
#ifdef Q_OS_UNIX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
#else
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#endif
}

// Starts a copy of this program that owns an engine (see ownAnEngine) in the
// given mode and returns the first line it prints, or "" when it ends first.
QByteArray startOwner(QProcess &owner, const QString &mode)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(EngineOwnerVariable), mode);
    owner.setProcessEnvironment(environment);
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start(QCoreApplication::applicationFilePath(), QStringList{});
    while (!owner.canReadLine() && owner.state() != QProcess::NotRunning)
        owner.waitForReadyRead(1000);
    return owner.readLine().trimmed();
}

// The text of a file, "" when there is none.
QString textOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

#ifdef Q_OS_UNIX
// The permission bits of a file or folder.
int rights(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
#endif

} // namespace

class MihomoEngineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;

    QString core() const { return platform::coreImageName(); }
    QString coreInSupport() const { return platform::filePath(platform::applicationSupportFolder(), core()); }
    QString coreBesideProgram() const { return besideProgram(core()); }
    QString standin() const { return buildDir() + QStringLiteral("/bin/") + platform::executableName(QStringLiteral("standin-core")); }
    QString helperName() const { return platform::executableName(QStringLiteral("watchdog")); }

    void useRecordingHelper()
    {
        QVERIFY(copyExecutable(RecordingHelper::program(), besideProgram(helperName())));
        WinUtil::_exePath.reset();
    }

    QList<QStringList> runs() { return _recording.takeRuns(); }

    static bool writes(const QList<QStringList> &runs)
    {
        for (const QStringList &run : runs) {
            if (run.value(0) == QLatin1String("--reg") && run.value(1) != QLatin1String("get"))
                return true;
        }
        return false;
    }

    MihomoEngine::Options options(const QString &probeUrl = QStringLiteral("http://127.0.0.1:1/"))
    {
        MihomoEngine::Options o;
        o.probeUrl = probeUrl;
        return o;
    }

    static QString realHelper() { return buildDir() + QStringLiteral("/bin/") + platform::executableName(QStringLiteral("watchdog")); }
    static QString helperGet(const QString &name)
    {
        QProcess process;
        process.start(realHelper(), {"--reg", "get", name});
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

public:
    // The body of the copy started with EngineOwnerVariable: starts an
    // engine, destroys it while it runs and says so with the watchdog's
    // process id, then waits to be ended.
    static int ownAnEngine()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Brivane"));
        QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN"));
        MihomoEngine::Options o;
        o.probeUrl = QStringLiteral("http://127.0.0.1:1/");
        auto engine = std::make_unique<MihomoEngine>(o);
        try {
            runTask(engine->start(Yaml));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "start failed: %s\n", error.what());
            return 1;
        }
        const qint64 watchdog = engine->_watchdog ? engine->_watchdog->processId() : 0;
        engine.reset();
        std::printf("destroyed %lld\n", watchdog);
        std::fflush(stdout);
        return QCoreApplication::exec();
    }

    // The body of the copy started with EngineOwnerVariable set to
    // "starting": starts an engine whose core never answers and, once the
    // core is listening (past its own start, which a parent's end could
    // still cut short), says so with its and the watchdog's process ids, then
    // waits to be ended in the middle of the start.
    static int ownAStartingEngine()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Brivane"));
        QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN"));
        MihomoEngine::Options o;
        o.probeUrl = QStringLiteral("http://127.0.0.1:1/");
        MihomoEngine engine(o);
        QCoro::Task<> starting = engine.start(QStringLiteral("standin-version-status: 500\n") + Yaml);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (engine._process && engine._process->state() == QProcess::Running && portOpen(9090)) {
                std::printf("core %lld watchdog %lld\n", engine._process->processId(),
                            engine._watchdog ? engine._watchdog->processId() : 0);
                std::fflush(stdout);
                poll.stop();
            }
        });
        poll.start(10);
        return QCoreApplication::exec();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        QVERIFY(QFile::exists(standin()));
        QVERIFY2(!portOpen(9090) && !portOpen(7890), "ports 9090 and 7890 must be free");
    }

    void init()
    {
        useRecordingHelper();
        QFile::remove(coreInSupport());
        QFile::remove(coreBesideProgram());
        QFile::remove(_recording.values); // the user had no proxy values
        runs();
    }

    // A failed step can leave its watchdog watching this program, and its
    // core; on Windows a running program cannot be replaced by the next step.
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            killProcessesUnder(QCoreApplication::applicationDirPath());
            killProcessesUnder(platform::applicationSupportFolder());
        }
    }

    void cleanupTestCase()
    {
        QFile::remove(besideProgram(helperName()));
        QFile::remove(coreBesideProgram());
    }

    void stopOnFreshEngine()
    {
        MihomoEngine engine(options());
        runTask(engine.stop());
        QCOMPARE(runs(), (QList<QStringList>{{"--kill", core()}}));
        QVERIFY(!engine.isRunning());
    }

    void startAndStop()
    {
        // First start: the core lies only next to the program and is copied.
        QVERIFY(copyExecutable(standin(), coreBesideProgram()));
        MihomoEngine engine(options());
        runTask(engine.start(Yaml));
        QVERIFY(engine.isRunning());
        QVERIFY(QFile::exists(coreInSupport()));

        QFile config(platform::filePath(platform::applicationSupportFolder(), "config.yaml"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), ("external-controller: 127.0.0.1:9090\nsecret: \"torus-bings\"\n" + Yaml).toUtf8());
        QVERIFY(controlAnswers("torus-bings"));
        QCOMPARE(engine._process->arguments(),
                 QStringList({"-d", platform::applicationSupportFolder(), "-f", QDir::toNativeSeparators(config.fileName())}));

        const QString pid = QString::number(QCoreApplication::applicationPid());
        const ProxyJournal journal(platform::filePath(platform::applicationSupportFolder(), "proxy-journal"));
        const QList<QStringList> starting{
            {"--kill", core()}, // the stop that begins every start
            {"--kill", core()},
            {"--reg", "get", "ProxyServer"},
            {"--reg", "get", "ProxyEnable"},
            {"--reg", "get", "ProxyOverride"},
            {"--reg", "set", "ProxyServer", "127.0.0.1:7890"},
            {"--reg", "set", "ProxyOverride", QString::fromLatin1(MihomoEngine::ProxyBypass)},
            {"--reg", "set", "ProxyEnable", "1", "dword"},
            {"--refresh"},
        };
        // The watchdog (started before the core) writes its line once it
        // runs, in its own time; its place is no matter here (killedWhileStarting
        // checks what it is there for).
        const QStringList watching{"--watch", pid, "--journal", journal.path()};
        QTRY_VERIFY_WITH_TIMEOUT(_recording.peekRuns().contains(watching), 30000);
        QList<QStringList> all = runs();
        QCOMPARE(all.count(watching), 1);
        all.removeOne(watching);
        QCOMPARE(all, starting);
        QVERIFY(engine._watchdog);
        QCOMPARE(engine._watchdog->state(), QProcess::Running);
        // While the proxy is the core's, the journal holds the user's own.
        QCOMPARE(journal.read(),
                 std::optional(ProxyValues{engine._savedProxyEnable, engine._savedProxyServer, engine._savedProxyOverride}));

        runTask(engine.stop());
        QVERIFY(!QFile::exists(journal.path()));
        QVERIFY(!engine.isRunning());
        QVERIFY(!engine._process && !engine._watchdog);
        QVERIFY(!portOpen(9090));
        // The proxy back first (what is still the client's), the core then;
        // the watchdog, which runs no helper step, last.
        QCOMPARE(runs(), (QList<QStringList>{{"--reg", "get", "ProxyServer"},
                                             {"--reg", "get", "ProxyEnable"},
                                             {"--reg", "get", "ProxyOverride"},
                                             {"--reg", "del", "ProxyServer"},
                                             {"--reg", "del", "ProxyOverride"},
                                             {"--reg", "set", "ProxyEnable", "0", "dword"},
                                             {"--refresh"},
                                             {"--kill", core()}}));

        // Later starts use the copy.
        QFile::remove(coreBesideProgram());
        runTask(engine.start(Yaml));
        QVERIFY(engine.isRunning());
        runTask(engine.stop());
        QVERIFY(!portOpen(9090));
    }

    void coreMissing()
    {
        MihomoEngine engine(options());
        try {
            runTask(engine.start(Yaml));
            QFAIL("the start did not fail");
        } catch (const EngineUnavailableException &error) {
            QCOMPARE(error.message(), QStringLiteral("未找到 %1（请放置到 %2）").arg(core(), coreInSupport()));
        }
        QVERIFY(!engine.isRunning() && !engine._process);
        QCOMPARE(runs(), (QList<QStringList>{{"--kill", core()}, {"--kill", core()}}));
    }

    void coreNeverReady_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::newRow("answers 500") << "standin-version-status: 500\n";
        QTest::newRow("exits at once") << "standin-exit-code: 3\n";
    }

    void coreNeverReady()
    {
        QFETCH(QString, behaviour);
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        MihomoEngine engine(options());
        try {
            runTask(engine.start(behaviour + Yaml));
            QFAIL("the start did not fail");
        } catch (const EngineUnavailableException &error) {
            QCOMPARE(error.message(), QStringLiteral("mihomo 内核启动失败"));
        }
        QVERIFY(!engine.isRunning() && !engine._process);
        QVERIFY(!portOpen(9090) && !portOpen(7890));
        const QList<QStringList> all = runs();
        QVERIFY2(!writes(all), "the system proxy was touched");
        QCOMPARE(all.last(), (QStringList{"--kill", core()}));
    }

    // Why a core would not start goes to the support log in the core's own
    // last lines, which core.log beside it holds too; the screen's text stays
    // as it is.
    void coreFailureInTheSupportLog_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("state");    // how the core stood when given up
        QTest::addColumn<QString>("lastLine"); // one of the core's last lines
        QTest::newRow("exits at once") << "standin-exit-code: 3\n" << "exited with code 3"
                                       << "standin-core: failing on purpose (standin-exit-code), exit code 3";
        QTest::newRow("answers 500") << "standin-version-status: 500\n" << "still running"
                                     << "standin-core: control: GET /version -> 500";
    }

    void coreFailureInTheSupportLog()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, state);
        QFETCH(QString, lastLine);
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        const QString logs = _dir.filePath(QStringLiteral("logs-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(SupportLog::open(logs));
        auto closeLog = qScopeGuard([] { SupportLog::close(); });

        MihomoEngine engine(options());
        QString shown;
        try {
            runTask(engine.start(behaviour + Yaml));
        } catch (const EngineUnavailableException &error) {
            shown = error.message();
        }
        QCOMPARE(shown, QStringLiteral("mihomo 内核启动失败"));

        const QString log = textOf(logs + QStringLiteral("/brivane.log"));
        QVERIFY2(log.contains(QStringLiteral("[engine] the core did not answer on its control port within 30 "
                                             "attempts (%1); its last lines:").arg(state)),
                 qPrintable(log));
        const QStringList fromCore = log.split('\n').filter(QStringLiteral(" [core] "));
        QVERIFY2(!fromCore.filter(lastLine).isEmpty(), qPrintable(log));
        QVERIFY(textOf(logs + QStringLiteral("/core.log")).contains(lastLine));
    }

    // The core's output goes to core.log, a new one at each start; the
    // support log has the steps and their times, and the core's lines only
    // when something went wrong: here, a core that ends while connected.
    void coreOutputInItsLog()
    {
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        const QString logs = _dir.filePath(QStringLiteral("logs-output"));
        QVERIFY(SupportLog::open(logs));
        auto closeLog = qScopeGuard([] { SupportLog::close(); });
        MihomoEngine engine(options());
        runTask(engine.start(Yaml));
        runTask(engine.stop());
        QVERIFY(textOf(logs + QStringLiteral("/core.log")).contains(QStringLiteral("standin-core: starting")));
        QString log = textOf(logs + QStringLiteral("/brivane.log"));
        for (const char *step : {"[engine] core started at ", "[engine] core answered at ",
                                 "[engine] system proxy switched at ", "[engine] up in ", "[engine] stopped in "})
            QVERIFY2(log.contains(QString::fromLatin1(step)), step);
        QVERIFY(!log.contains(QStringLiteral(" [core] ")));

        runTask(engine.start(Yaml));
        QVERIFY(QFile::exists(logs + QStringLiteral("/core.log.1")));
        engine._process->kill();
        QTRY_VERIFY_WITH_TIMEOUT(textOf(logs + QStringLiteral("/brivane.log"))
                                     .contains(QStringLiteral("[engine] the core ended by itself while connected (")),
                                 10000);
        log = textOf(logs + QStringLiteral("/brivane.log"));
        QVERIFY2(log.contains(QStringLiteral("[core] standin-core: proxy listening on 127.0.0.1:7890")), qPrintable(log));
        runTask(engine.stop());
    }

    // Without the helper the user's proxy cannot be read, so it is not
    // switched: the start fails and leaves nothing running.
    void startWithoutHelper()
    {
        QFile::remove(besideProgram(helperName()));
        WinUtil::_exePath.reset();
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        MihomoEngine engine(options());
        try {
            runTask(engine.start(Yaml));
            QFAIL("the start did not fail");
        } catch (const std::exception &error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("无法读取系统代理设置"));
        }
        QVERIFY(!engine.isRunning() && !engine.proxyApplied());
        QVERIFY(!engine._process && !engine._watchdog);
        QVERIFY(!portOpen(9090) && !portOpen(7890));
        QVERIFY(!QFile::exists(platform::filePath(platform::applicationSupportFolder(), "proxy-journal")));
    }

    void startWhileRunning()
    {
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        MihomoEngine engine(options());
        runTask(engine.start(Yaml));
        const qint64 firstCore = engine._process->processId();
        runs();

        runTask(engine.start(Yaml));
        QVERIFY(engine.isRunning());
        QVERIFY(engine._process->processId() != firstCore);
        const QList<QStringList> all = runs();
        // The previous proxy settings went back before the new ones were saved.
        const qsizetype restored = all.indexOf(QStringList{"--reg", "set", "ProxyEnable", "0", "dword"});
        const qsizetype saved = all.lastIndexOf(QStringList{"--reg", "get", "ProxyServer"});
        QVERIFY(restored >= 0 && saved > restored);
        runTask(engine.stop());
    }

    void runningUntilTheEndOfStop()
    {
        // The core proxies elsewhere; what answers on 7890 is ours, so the
        // probe's request is seen whatever the stop does to the core.
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        Origin proxy(204, 7890);
        QVERIFY(proxy.isListening());
        MihomoEngine engine(options(QStringLiteral("http://example.invalid/generate_204")));
        runTask(engine.start(QStringLiteral("mixed-port: 7891\n")));

        QCoro::Task<> stopping = engine.stop();
        QVERIFY(engine.isRunning()); // the stop is waiting for its first helper run
        QCoro::Task<bool> probe = engine.checkAlive();
        runTask(std::move(stopping));
        QVERIFY(!engine.isRunning());
        QVERIFY(runTask(std::move(probe)));
        QCOMPARE(proxy.requests, 1);
    }

    void controlSecret_data()
    {
        QTest::addColumn<QString>("secret");   // the preference "ovrin_control_secret"
        QTest::addColumn<QString>("expected"); // what the core has to read

        const QString fallback = QStringLiteral("torus-bings");
        const auto same = [](const char *name, const QString &secret) { QTest::newRow(name) << secret << secret; };
        same("plain", "s3cret-Word_1");
        same("comment mark", "abc #def");
        same("mapping mark", "key: value");
        same("trailing colon", "end:");
        same("alias", "*alias");
        same("anchor", "&anchor value");
        same("tag", "!tag");
        same("flow mapping", "{a: b}");
        same("flow sequence", "[a, b]");
        same("reserved first character", "@home");
        same("sequence entry", "- item");
        same("double quotes and a backslash", "\"quoted\" a\\b");
        same("single quotes", "'single' it's");
        same("null word", "null");
        same("number", "0x1F");
        same("non-ASCII", QStringLiteral("密钥-ünï"));
        same("line separator inside", QStringLiteral("a\u2028b"));
        // No request header can carry these: the default serves instead.
        QTest::newRow("line break adding a key") << "abc\nstandin-version-status: 500" << fallback;
        QTest::newRow("carriage return") << "abc\rdef" << fallback;
        QTest::newRow("tab") << "a\tb" << fallback;
        QTest::newRow("blank at the end") << "abc " << fallback;
        QTest::newRow("blank at the start") << " abc" << fallback;
    }

    // The secret goes from the preference store through config.yaml to the
    // core, and the core takes exactly the one the control requests send.
    void controlSecret()
    {
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        Preferences().setText(QStringLiteral("ovrin_control_secret"), secret);
        auto cleanup = qScopeGuard([] { Preferences().remove(QStringLiteral("ovrin_control_secret")); });

        MihomoEngine::Options o = MihomoEngine::Options::fromSettings();
        o.probeUrl = QStringLiteral("http://127.0.0.1:1/");
        MihomoEngine engine(o);
        try {
            runTask(engine.start(Yaml));
        } catch (const std::exception &error) {
            QFAIL(qPrintable(QStringLiteral("the start failed: ") + QString::fromUtf8(error.what())));
        }
        QVERIFY(engine.isRunning());
        QVERIFY(controlAnswers(expected));
        QVERIFY2(!controlAnswers(expected + QStringLiteral("x")), "the core accepts another secret");
        runTask(engine.stop());
    }

    // config.yaml holds node credentials and the control secret: the folder
    // and the file are the owner's alone, from their creation on.
    void privateFiles()
    {
#ifndef Q_OS_UNIX
        QSKIP("file rights are a Unix matter; the user's application data is private on Windows");
#else
        // With no umask to narrow them, the rights come from the creation.
        const mode_t umaskBefore = ::umask(0);
        auto restoreUmask = qScopeGuard([&] { ::umask(umaskBefore); });
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir(folder).removeRecursively();
        QVERIFY(copyExecutable(standin(), coreBesideProgram()));
        const QString config = platform::filePath(platform::applicationSupportFolder(), "config.yaml");

        MihomoEngine engine(options());
        runTask(engine.start(Yaml));
        runTask(engine.stop());
        QCOMPARE(rights(folder), 0700);
        QCOMPARE(rights(config), 0600);

        // Wider rights from an earlier version are taken away.
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(config, QFile::Permissions(0x6666)));
        QCOMPARE(rights(config), 0666);
        runTask(engine.start(Yaml));
        runTask(engine.stop());
        QCOMPARE(rights(folder), 0700);
        QCOMPARE(rights(config), 0600);
#endif
    }

    // A client that ends without a disconnect destroys its running engine (or
    // nothing at all): the watchdog must live on, and repair once the client
    // is gone.
    void destroyedWhileRunning()
    {
        if (!QFile::exists(realHelper()))
            QSKIP("the helper is not built");
        QVERIFY(copyExecutable(realHelper(), besideProgram(helperName())));
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        // The real helper keeps the desktop's proxy settings in a key file in
        // the test's folder (on Windows, in the registry of the test's prefix).
        qputenv("GSETTINGS_BACKEND", "keyfile");
        auto unset = qScopeGuard([] { qunsetenv("GSETTINGS_BACKEND"); });

        // The user's own proxy before the owner connects.
        const QString enableBefore = helperGet("ProxyEnable");
        const QString serverBefore = helperGet("ProxyServer");
        const QString overrideBefore = helperGet("ProxyOverride");

        QProcess owner;
        auto endOwner = qScopeGuard([&] { owner.kill(); owner.waitForFinished(); });
        const QByteArray line = startOwner(owner, QStringLiteral("1"));
        QVERIFY2(line.startsWith("destroyed "), line.constData());
        const qint64 watchdog = line.mid(10).toLongLong();
        QVERIFY(watchdog > 0);

        // The engine is gone, its watchdog is not; the proxy is still on.
        QVERIFY2(processRuns(watchdog), "the watchdog ended with the engine");
        QCOMPARE(helperGet("ProxyEnable"), QStringLiteral("1"));

        // The client ends: the watchdog puts the user's own proxy back from
        // the journal and ends.
        const QString journal = platform::filePath(platform::applicationSupportFolder(), "proxy-journal");
        QVERIFY(QFile::exists(journal));
        owner.kill(); // no chance to clean up, as in a crash
        QVERIFY(owner.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(watchdog), 20000);
        QCOMPARE(helperGet("ProxyEnable"), enableBefore.isEmpty() ? QStringLiteral("0") : enableBefore);
        QCOMPARE(helperGet("ProxyServer"), serverBefore);
        QCOMPARE(helperGet("ProxyOverride"), overrideBefore);
        QVERIFY(!QFile::exists(journal));
        QVERIFY(!portOpen(9090));
    }

    // A client ended while its core is starting: the watchdog, already
    // there, ends the core; the user's proxy was never touched.
    void killedWhileStarting()
    {
        if (!QFile::exists(realHelper()))
            QSKIP("the helper is not built");
        QVERIFY(copyExecutable(realHelper(), besideProgram(helperName())));
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        qputenv("GSETTINGS_BACKEND", "keyfile");
        auto unset = qScopeGuard([] { qunsetenv("GSETTINGS_BACKEND"); });
        const QString enableBefore = helperGet("ProxyEnable");
        const QString serverBefore = helperGet("ProxyServer");
        const QString overrideBefore = helperGet("ProxyOverride");

        QProcess owner;
        auto endOwner = qScopeGuard([&] { owner.kill(); owner.waitForFinished(); });
        const QByteArray line = startOwner(owner, QStringLiteral("starting"));
        const QList<QByteArray> words = line.split(' ');
        QVERIFY2(words.size() == 4 && words[0] == "core" && words[2] == "watchdog", line.constData());
        const qint64 core = words[1].toLongLong();
        const qint64 watchdog = words[3].toLongLong();
        QVERIFY(core > 0 && watchdog > 0);
        // Still starting: the core is up and has not answered.
        QVERIFY(processRuns(core));

        owner.kill(); // no chance to clean up, as in a crash
        QVERIFY(owner.waitForFinished(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(!processRuns(core), "the core outlived its client", 20000);
        // The watchdog ends too, before it could take a later core for this one.
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(watchdog), 20000);
        QCOMPARE(helperGet("ProxyEnable"), enableBefore);
        QCOMPARE(helperGet("ProxyServer"), serverBefore);
        QCOMPARE(helperGet("ProxyOverride"), overrideBefore);
        QVERIFY(!QFile::exists(platform::filePath(platform::applicationSupportFolder(), "proxy-journal")));
    }

    void probe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("alive");
        QTest::newRow("204") << 204 << true;
        QTest::newRow("200") << 200 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("302") << 302 << false;
        QTest::newRow("404") << 404 << false;
    }

    void probe()
    {
        QFETCH(int, status);
        QFETCH(bool, alive);
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        Origin origin(status);
        MihomoEngine engine(options(origin.url()));
        QVERIFY(!runTask(engine.checkAlive())); // stopped: nothing is sent
        QCOMPARE(origin.requests, 0);

        QVERIFY_THROWS_NO_EXCEPTION(runTask(engine.start(Yaml)));
        QCOMPARE(runTask(engine.checkAlive()), alive);
        QCOMPARE(origin.requests, 1);
        runTask(engine.stop());
    }

    void probeNeverGoesDirect()
    {
        // Nothing listens on 7890: the probe fails, though the origin is
        // right there.
        Origin origin(204);
        MihomoEngine engine(options(origin.url()));
        engine._running = true;
        QVERIFY(!runTask(engine.checkAlive()));
        QCOMPARE(origin.requests, 0);
    }

    void probeOfASilentProxy()
    {
        Origin silentProxy(0, 7890, true);
        QVERIFY(silentProxy.isListening());
        MihomoEngine engine(options(QStringLiteral("http://example.invalid/generate_204")));
        engine._running = true;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!runTask(engine.checkAlive(), 30s));
        QCOMPARE(silentProxy.requests, 1);
        qInfo("a silent proxy was given up after %lld ms", clock.elapsed());
    }

    // A service configuration carrying its own control entries still
    // connects, with the client's control section the only one in the file:
    // the core refuses a key defined twice.
    void serviceControlEntries()
    {
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        const QString service = QStringLiteral("external-controller: 0.0.0.0:9090\n"
                                               "secret: 'the-service-secret'\n"
                                               "external-controller-cors:\n"
                                               "  allow-origins:\n"
                                               "    - '*'\n"
                                               "external-ui: ui\n")
                                + Yaml;
        MihomoEngine engine(options());
        try {
            runTask(engine.start(service));
        } catch (const std::exception &error) {
            QFAIL(qPrintable(QStringLiteral("the start failed: ") + QString::fromUtf8(error.what())));
        }
        QVERIFY(engine.isRunning());
        QFile config(platform::filePath(platform::applicationSupportFolder(), "config.yaml"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), ("external-controller: 127.0.0.1:9090\nsecret: \"torus-bings\"\n" + Yaml).toUtf8());
        QVERIFY(controlAnswers("torus-bings"));
        runTask(engine.stop());
        QVERIFY(!portOpen(9090));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable(EngineOwnerVariable) == QLatin1String("starting"))
        return MihomoEngineTest::ownAStartingEngine();
    if (qEnvironmentVariableIsSet(EngineOwnerVariable))
        return MihomoEngineTest::ownAnEngine();
    MihomoEngineTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mihomo_engine.moc"
