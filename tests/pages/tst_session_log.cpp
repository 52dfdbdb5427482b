// A whole session written to the support log: against the local service
// (its first host down, so that the client moves on), a refused login, the
// login, an hour's worth of status refreshes idle, a connect through the
// stand-in core, an hour's worth of alive checks and refreshes connected, a
// loss, a connect again, a disconnect and the logout. The log tells each of
// these, and none of the session's secrets appears in any log file, nor
// anything the scrubber had to take out: no secret was handed to the log.
#include "pages/login_page.h"
#include "pages/main_page.h"

#include "api/api_client.h"
#include "engine/connection.h"
#include "support/closed_port.h"
#include "support/helper_fixture.h"
#include "support/program_run.h"
#include "support/run_task.h"
#include "util/log_scrubber.h"
#include "util/support_log.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int SettleLimit = 30000;

// The session's secrets, each of a form that nothing else in a log has.
const QString Email = QStringLiteral("support-case@brivane.test");
const QString Password = QStringLiteral("Pw-for-the-log-4711");
const QString WrongPassword = QStringLiteral("Wrong-Pass-9q2");
const QString Token = QStringLiteral("tok-SESSION-7f3a9c");
const QString InviteCode = QStringLiteral("INV-Q7Z3K");
const QString ControlSecret = QStringLiteral("ctl-Secret-2b7e91");
const QString NodePassword = QStringLiteral("dev-password"); // in the service's configuration

// What an hour holds: a status refresh a minute, an alive check every 5 s.
constexpr int RefreshesPerHour = 60;
constexpr int AliveChecksPerHour = 720;

// The probe's target: answers every request with its current status.
class Origin : public QTcpServer
{
public:
    Origin()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++requests;
                    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status)
                                  + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(serverPort()); }
    int status = 204;
    int requests = 0;
};

} // namespace

class SessionLogTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;
    Origin _origin;

    QString logs() const { return _dir.filePath(QStringLiteral("logs")); }
    qint64 logBytes() const { return QFileInfo(logs() + QStringLiteral("/brivane.log")).size(); }
    qint64 coreLogBytes() const { return QFileInfo(logs() + QStringLiteral("/core.log")).size(); }

    int requestsTo(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &request : _service->requests())
            n += request.path == path;
        return n;
    }

    // Every file in the log folder, as one text.
    QString allLogs() const
    {
        QString text;
        QDirIterator files(logs(), QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        QVERIFY(writeRecordedProxy(_recording.values, UsersProxy));
        QVERIFY(copyExecutable(RecordingHelper::program(),
                               besideProgram(platform::executableName(QStringLiteral("watchdog")))));
        QVERIFY(copyExecutable(buildDir() + QStringLiteral("/bin/standin-core"),
                               platform::filePath(platform::applicationSupportFolder(), platform::coreImageName())));
        QVERIFY2(!portOpen(9090) && !portOpen(7890), "ports 9090 and 7890 must be free");

        _ca = std::make_unique<devservice::LocalCa>();
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        nlohmann::json me = devservice::DevService::demoMeData();
        me["email"] = Email.toStdString();
        me["inviteCode"] = InviteCode.toStdString();
        me.erase("announcement");
        me.erase("trialBanner");
        _service->addAccount(Email, Password, Token, me);
        _service->setNodes(devservice::DevService::demoNodes());
        QVERIFY(_origin.isListening());

        QVERIFY(SupportLog::open(logs()));
        SupportLog::captureQtMessages();
    }

    void cleanupTestCase()
    {
        SupportLog::close();
        QFile::remove(besideProgram(platform::executableName(QStringLiteral("watchdog"))));
    }

    void wholeSession()
    {
        // The first host refuses connections: the client moves on to the next.
        const ClosedPort closed;
        QVERIFY(closed.isValid());
        const QString deadHost = QStringLiteral("127.0.0.1:%1").arg(closed.port());
        ApiClient::Options options;
        options.hosts = QStringList{deadHost, _service->hostPort(), _service->hostPort(), _service->hostPort()};
        options.attemptTimeout = 5s;
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _dir.filePath(QStringLiteral("prefs.ini"));
        ApiClient client(options);
        runTask(client.loadToken());

        // A wrong password, then the right one.
        auto login = std::make_unique<LoginPageState>(client);
        login->setRemember(false);
        login->setEmail(Email);
        login->setPassword(WrongPassword);
        login->submit();
        QTRY_VERIFY_WITH_TIMEOUT(login->hasError(), SettleLimit);
        QSignalSpy loggedIn(login.get(), &LoginPageState::loggedIn);
        login->setPassword(Password);
        login->submit();
        QTRY_COMPARE_WITH_TIMEOUT(loggedIn.size(), 1, SettleLimit);
        login.reset();

        MihomoEngine::Options engine;
        engine.probeUrl = _origin.url();
        engine.controlSecret = ControlSecret;
        Connection connection(engine);
        MainPageState::Options pageOptions;
        // An hour in a few seconds: the two periods in the ratio of theirs.
        pageOptions.alivePeriod = 10ms;
        pageOptions.statusPeriod = pageOptions.alivePeriod * AliveChecksPerHour / RefreshesPerHour;
        pageOptions.trialNoticeDuration = 1h;
        pageOptions.preferencesFile = _dir.filePath(QStringLiteral("page.ini"));
        auto page = std::make_unique<MainPageState>(client, connection, pageOptions);
        page->showFirst();

        // Signed in and idle for an hour's refreshes.
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo("/api/v1/me") >= 2, SettleLimit);
        const qint64 idleFrom = logBytes();
        const int refreshesFrom = requestsTo("/api/v1/me");
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo("/api/v1/me") >= refreshesFrom + RefreshesPerHour, 180000);
        const qint64 idleHour = logBytes() - idleFrom;

        // Connected for an hour's alive checks (and refreshes).
        page->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(page->connected() && !page->connecting(), SettleLimit);
        QVERIFY2(!page->hasError(), qPrintable(page->error()));
        const qint64 connectedFrom = logBytes();
        const qint64 coreFrom = coreLogBytes();
        const int checksFrom = _origin.requests;
        QTRY_VERIFY_WITH_TIMEOUT(_origin.requests >= checksFrom + AliveChecksPerHour, 300000);
        const qint64 connectedHour = logBytes() - connectedFrom;
        // The core's own log is the core's business: the stand-in writes a
        // line for each request it carries, the alive check's among them.
        const qint64 coreHour = coreLogBytes() - coreFrom;
        qInfo("support log: %lld bytes for an hour idle (%d status refreshes), %lld bytes for an hour connected "
              "(%d alive checks); core.log: %lld bytes from the stand-in core in that hour",
              idleHour, RefreshesPerHour, connectedHour, AliveChecksPerHour, coreHour);
        // Not a line per check or refresh: that would be tens of kilobytes.
        QVERIFY(idleHour < 2048);
        QVERIFY(connectedHour < 2048);

        // The internet goes: a loss, with the service's reason.
        _origin.status = 500;
        QTRY_VERIFY_WITH_TIMEOUT(!page->connected(), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(page->snackBarVisible(), SettleLimit);
        _origin.status = 204;

        // Connect again, disconnect, log out.
        page->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(page->connected() && !page->connecting(), SettleLimit);
        page->toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!page->connected() && !connection.up() && !connection.busy(), SettleLimit);
        QSignalSpy loggedOut(page.get(), &MainPageState::loggedOut);
        page->logout();
        QTRY_COMPARE_WITH_TIMEOUT(loggedOut.size(), 1, SettleLimit);
        page.reset();
        QCOMPARE(recordedProxy(_recording.values), UsersProxy);

        // What the log tells.
        const QString log = allLogs();
        for (const QString &told : {
                 QStringLiteral("[api] host 0 of 4 in use: ") + deadHost,
                 QStringLiteral("[api] POST /api/v1/auth/login: 1 host(s) failed from host 0 (") + deadHost,
                 QStringLiteral("; host 1 (") + _service->hostPort() + QStringLiteral(") answered"),
                 QStringLiteral("[api] POST /api/v1/auth/login: status "),
                 QStringLiteral("[login] not signed in after "),
                 QStringLiteral("[login] signed in in "),
                 QStringLiteral("[connect] connecting, region "),
                 QStringLiteral("[connect] configuration in "),
                 QStringLiteral("[helper] --reg set ProxyServer: exit code 0"),
                 QStringLiteral("[helper] --watch: watching, process "),
                 QStringLiteral("[engine] core answered at "),
                 QStringLiteral("[engine] up in "),
                 QStringLiteral("[connect] connected in "),
                 QStringLiteral("[engine] probe answered with status 500"),
                 QStringLiteral("[alive] connection lost after "),
                 QStringLiteral("[alive] the service's reason: none"),
                 QStringLiteral("[connect] disconnecting after "),
                 QStringLiteral("[engine] system proxy put back"),
                 QStringLiteral("[api] signed out"),
             }) {
            QVERIFY2(log.contains(told), qPrintable(told));
        }
        QVERIFY(log.contains(QStringLiteral("standin-core: starting"))); // core.log

        // And what it never holds.
        for (const QString &secret : {Email, Password, WrongPassword, Token, InviteCode, ControlSecret, NodePassword})
            QVERIFY2(!log.contains(secret), qPrintable(QStringLiteral("a secret in the log: ") + secret));
        QVERIFY2(!log.contains(QString::fromLatin1(LogScrubber::Marker)), "a secret reached the log's scrubber");
    }
};

QTEST_GUILESS_MAIN(SessionLogTest)
#include "tst_session_log.moc"
