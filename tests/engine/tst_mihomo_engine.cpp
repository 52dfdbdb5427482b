#include "engine/mihomo_engine.h"

#include "support/helper_fixture.h"
#include "support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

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

bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

const QString Yaml = QStringLiteral("mixed-port: 7890\nmode: rule\n");

} // namespace

class MihomoEngineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;

    QString core() const { return platform::coreImageName(); }
    QString coreInSupport() const { return platform::filePath(platform::applicationSupportFolder(), core()); }
    QString coreBesideProgram() const { return besideProgram(core()); }
    QString standin() const { return buildDir() + QStringLiteral("/bin/standin-core"); }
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
        QCOMPARE(config.readAll(), ("external-controller: 127.0.0.1:9090\nsecret: torus-bings\n" + Yaml).toUtf8());
        QVERIFY(controlAnswers("torus-bings"));
        QCOMPARE(engine._process->arguments(),
                 QStringList({"-d", platform::applicationSupportFolder(), "-f", config.fileName()}));

        const QString pid = QString::number(QCoreApplication::applicationPid());
        const QList<QStringList> starting{
            {"--kill", core()}, // the stop that begins every start
            {"--kill", core()},
            {"--reg", "get", "ProxyServer"},
            {"--reg", "get", "ProxyEnable"},
            {"--reg", "get", "ProxyOverride"},
            {"--reg", "set", "ProxyEnable", "1", "dword"},
            {"--reg", "set", "ProxyServer", "127.0.0.1:7890"},
            {"--reg", "set", "ProxyOverride", QString::fromLatin1(MihomoEngine::ProxyBypass)},
            {"--refresh"},
            {"--watch", pid},
        };
        // The watchdog writes its line once it runs, which may be a moment
        // after start() has returned.
        QList<QStringList> all = runs();
        QTRY_VERIFY_WITH_TIMEOUT((all += runs()).size() >= starting.size(), 5000);
        QCOMPARE(all, starting);
        QVERIFY(engine._watchdog);
        QCOMPARE(engine._watchdog->state(), QProcess::Running);

        runTask(engine.stop());
        QVERIFY(!engine.isRunning());
        QVERIFY(!engine._process && !engine._watchdog);
        QVERIFY(!portOpen(9090));
        QCOMPARE(runs(), (QList<QStringList>{{"--reg", "del", "ProxyServer"},
                                             {"--reg", "set", "ProxyEnable", "0", "dword"},
                                             {"--reg", "del", "ProxyOverride"},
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

    void startWithoutHelper()
    {
        QFile::remove(besideProgram(helperName()));
        WinUtil::_exePath.reset();
        QVERIFY(copyExecutable(standin(), coreInSupport()));
        MihomoEngine engine(options());
        runTask(engine.start(Yaml));
        QVERIFY(engine.isRunning());
        QVERIFY(!engine._watchdog);
        runTask(engine.stop());
        QVERIFY(!portOpen(9090));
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
        const qsizetype saved = all.indexOf(QStringList{"--reg", "get", "ProxyServer"});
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

        runTask(engine.start(Yaml));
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
};

QTEST_GUILESS_MAIN(MihomoEngineTest)
#include "tst_mihomo_engine.moc"
