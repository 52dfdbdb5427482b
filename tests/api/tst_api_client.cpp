/*
 * Drives ApiClient against HTTPS services on the loopback interface and checks the requests it
 * sends, how it reads the answers and when it moves to another host. A test scripts the replies of
 * a service signed by a local certificate authority, runs the client's coroutine to its end with
 * runTask, then compares the outcome, the requests the service recorded and the keys left in the
 * preferences file. Tests share the certificate authority and the failing hosts, while the service
 * and the preferences file are new for each test and each data row. What a client should restore
 * has to be stored before that client is made.
 */
#include "api/api_client.h"
#include "support/run_task.h"

#include "dev_service.h"
#include "failing_hosts.h"
#include "local_ca.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// How a request ended, as plain values a data row can state and QCOMPARE can print.
struct Outcome {
    QString kind; // "ok", "api", "format" or "other"
    QString message;
};

// Runs the task to its end and turns an exception into a value, so a failure can be compared like
// a result. The task is moved in and used up, and its result is dropped: a test that needs the
// answer calls runTask itself. Handlers are tried from top to bottom, so std::exception stays
// last, where it cannot take what the two specific handlers name.
template<typename T>
Outcome outcomeOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        return {QStringLiteral("ok"), {}};
    } catch (const ApiException &error) {
        return {QStringLiteral("api"), error.message()};
    } catch (const ResponseFormatError &error) {
        return {QStringLiteral("format"), QString::fromUtf8(error.what())};
    } catch (const std::exception &error) {
        return {QStringLiteral("other"), QString::fromUtf8(error.what())};
    }
}

const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");
const QString DemoToken = QStringLiteral("token-demo");
// The text a request ends with when no host gave a usable exchange. It arrives as an ApiException
// just like a refusal by the service, so the kind "api" alone does not tell the two apart and
// tests compare this message too.
const QString NetworkFailure = QString::fromUtf8("网络连接失败，请检查网络后重试");

// Listens on 127.0.0.1 as an HTTP proxy would and writes down what it was
// asked to reach; it never forwards anything.
class ConnectRecorder : public QTcpServer
{
public:
    ConnectRecorder()
    {
        // No port is given, so the system picks a free one; tests read it back with serverPort().
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Empties the queue, so connections that arrived together each get their handler.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // The socket is also the context object, so the handler goes away with the socket
                // it captured.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    // Keeps the request line alone: "CONNECT name:443 HTTP/1.1" followed by
                    // headers is recorded without the headers.
                    lines.append(head.left(head.indexOf("\r\n")));
                    // Refuses the tunnel at once, so the client's request fails quickly instead of
                    // waiting for its time limit.
                    socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // Closes only after the reply has been written out; an abort here could lose
                    // it.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    // Request lines in order of arrival; a test clears the list itself before checking that the
    // proxy was left alone.
    QList<QByteArray> lines;
};

} // namespace

// Qt Test runs each private slot as a test, takes rows from the slot of the same name ending in
// _data, and calls init() and cleanup() around every row. The helpers stand under a plain private
// section so that they are not run as tests.
class ApiClientTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    // Declared before the failing hosts and the service, which are built from it: members are
    // destroyed in reverse order, so the authority outlives both.
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::FailingHosts> _failing;
    std::unique_ptr<devservice::DevService> _service;
    QString _preferencesFile;
    // Raised by init(), so every row gets a file name of its own and no stored key passes from one
    // row to the next.
    int _testNumber = 0;

    // Options that depend on nothing outside the test: the given hosts, trust in the local
    // authority and a default-made route. It reads _preferencesFile when called, so it belongs
    // after init().
    ApiClient::Options options(const QStringList &hosts, std::chrono::milliseconds limit = 1500ms)
    {
        ApiClient::Options options;
        options.hosts = hosts;
        options.attemptTimeout = limit;
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _preferencesFile;
        return options;
    }

    // A client as the program has it after starting, with loadToken() finished. A host index or
    // token that the client should find must be in the preferences file before this call.
    std::unique_ptr<ApiClient> client(const QStringList &hosts, std::chrono::milliseconds limit = 1500ms)
    {
        auto c = std::make_unique<ApiClient>(options(hosts, limit));
        runTask(c->loadToken());
        return c;
    }

    std::unique_ptr<ApiClient> serviceClient() { return client({_service->hostPort()}); }

    // Returns an invalid QVariant when the key is absent, which is how tests tell "never written"
    // from a stored 0.
    QVariant stored(const char *key) const { return QSettings(_preferencesFile, QSettings::IniFormat).value(key); }
    void store(const char *key, const QVariant &value)
    {
        // The settings object lives for this call only; its destructor writes the value out, so a
        // client made afterwards finds it.
        QSettings settings(_preferencesFile, QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // "METHOD path" of every request the service received.
    QStringList calls() const
    {
        // The path is listed without its query, so a configuration request reads "GET
        // /api/v1/client/config" for whatever device and region. Tests that care about the query
        // look at target or query instead.
        QStringList list;
        for (const auto &request : _service->requests())
            list.append(QString::fromUtf8(request.method + ' ' + request.path));
        return list;
    }

    // Distinct loopback addresses on a closed port: each refuses at once.
    QStringList refusedHosts(int count) const
    {
        // The last field after a colon is the port, the one part of the refused host that is
        // reused.
        const QString port = _failing->refusedHost().section(QLatin1Char(':'), -1);
        QStringList hosts;
        // A count of 3 gives addresses ending in .1, .2 and .3, all with the same port. Being
        // distinct, they show in which order hosts were tried, and a test can overwrite one entry
        // to put a working host at a chosen index.
        for (int i = 1; i <= count; ++i)
            hosts.append(QStringLiteral("127.0.0.%1:%2").arg(i).arg(port));
        return hosts;
    }

    // Uses the account that init() adds. A failed login throws out of the calling test, so what
    // follows can rely on a token being held.
    void login(ApiClient &c) { runTask(c.login(DemoEmail, DemoPassword)); }

private slots:
    // Runs once before all tests. The authority comes first because the failing hosts are built
    // from it.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _ca = std::make_unique<devservice::LocalCa>();
        _failing = std::make_unique<devservice::FailingHosts>(*_ca);
    }

    // A new service for each row means that canned replies, handlers, refused devices and recorded
    // requests from one row cannot change the next.
    void init()
    {
        _preferencesFile = _dir.filePath(QStringLiteral("prefs-%1.ini").arg(++_testNumber));
        _service = std::make_unique<devservice::DevService>(*_ca);
        // A failed check returns from init(), and Qt Test then does not run the test, so no test
        // meets a service that is not listening.
        QVERIFY(_service->listen());
        _service->addAccount(DemoEmail, DemoPassword, DemoToken, devservice::DevService::demoMeData());
        _service->setNodes(devservice::DevService::demoNodes());
    }

    // Runs after a failed test as well, so the service is gone before the next init() makes
    // another.
    void cleanup() { _service.reset(); }

    // --- host list and failover ---------------------------------------------

    void hostList()
    {
        const QStringList &hosts = ApiClient::defaultHosts();
        QCOMPARE(hosts.size(), 17);
        // A set drops duplicates, so an equal size proves that no host is listed twice. A repeated
        // host would be tried twice in one round of failover.
        QCOMPARE(QSet<QString>(hosts.begin(), hosts.end()).size(), 17);
        for (const QString &host : hosts)
            QVERIFY2(!host.contains(QLatin1Char('/')) && !host.contains(QLatin1Char(':')), qPrintable(host));
        // Nothing is stored in this test's preferences, so the client begins at index 0.
        ApiClient fresh(options(hosts));
        QCOMPARE(fresh.domainIndex(), 0);
        QCOMPARE(fresh.baseUrl(), QStringLiteral("https://") + hosts.first());
    }

    void developmentHostList()
    {
        // The value carries blanks around names, an empty entry and a port. Blanks are trimmed,
        // the empty entry is dropped and the port stays, which leaves three hosts.
        qputenv("BRIVANE_API_HOSTS", " a.test:8443, b.test ,,c.test ");
        qputenv("BRIVANE_API_CA", _ca->caFile().toUtf8());
        ApiClient::Options fromEnvironment = ApiClient::Options::fromEnvironment();
        // Cleared before the first check, because a failing QCOMPARE leaves the function at once
        // and would let the variables reach later tests in the same process.
        qunsetenv("BRIVANE_API_HOSTS");
        qunsetenv("BRIVANE_API_CA");
        QCOMPARE(fromEnvironment.hosts, QStringList({"a.test:8443", "b.test", "c.test"}));
        QCOMPARE(fromEnvironment.extraCaCertificates, _ca->caCertificates());
        QCOMPARE(ApiClient::Options::fromEnvironment().hosts, ApiClient::defaultHosts());

        // Failover wraps over the list's own length; its last two hosts are
        // the end-of-service ones.
        fromEnvironment.preferencesFile = _preferencesFile;
        // With three hosts the indexes run from 0 to 2, so 3 is the first one out of range and the
        // client falls back to 0.
        store(ApiClient::DomainIndexKey, 3);
        ApiClient c(fromEnvironment);
        runTask(c.loadToken());
        QCOMPARE(c.domainIndex(), 0);
        QVERIFY(!c.isEndOfServiceHost());
        // From index 0 to 1. Of the three hosts the last two, 1 and 2, count as end-of-service.
        runTask(c._moveNext());
        QVERIFY(c.isEndOfServiceHost());
        QCOMPARE(c.baseUrl(), QStringLiteral("https://b.test"));
        // Two more steps go from 1 to 2 and then wrap to 0; with the length of the built-in list
        // the index would have become 3.
        runTask(c._moveNext());
        runTask(c._moveNext());
        QCOMPARE(c.domainIndex(), 0);

        ApiClient builtIn(options(ApiClient::defaultHosts()));
        // Of 17 hosts the last two are 15 and 16. The loop finds indexes 0 to 14 ordinary and
        // moves 15 times, so it ends on 15, the first end-of-service host; the further step below
        // reaches 16.
        for (int i = 0; i < 15; ++i) {
            QVERIFY(!builtIn.isEndOfServiceHost());
            runTask(builtIn._moveNext());
        }
        QVERIFY(builtIn.isEndOfServiceHost());
        runTask(builtIn._moveNext());
        QVERIFY(builtIn.isEndOfServiceHost());
    }

    void storedIndexRestored_data()
    {
        QTest::addColumn<QVariant>("storedIndex");
        QTest::addColumn<int>("index");
        // An invalid variant stands for a key that is not in the file at all.
        QTest::newRow("none") << QVariant() << 0;
        QTest::newRow("5") << QVariant(5) << 5;
        QTest::newRow("16") << QVariant(16) << 16;
        // 16 is the last index of 17 hosts, so 17 is the nearest value that has to be refused.
        QTest::newRow("17") << QVariant(17) << 0;
        QTest::newRow("-1") << QVariant(-1) << 0;
        QTest::newRow("words") << QVariant(QStringLiteral("five")) << 0;
        // Text that is not a whole number is refused, not cut to 2.
        QTest::newRow("fraction") << QVariant(QStringLiteral("2.5")) << 0;
    }

    void storedIndexRestored()
    {
        QFETCH(QVariant, storedIndex);
        QFETCH(int, index);
        // Storing the invalid variant would create the key, and the row would no longer be about
        // an absent one.
        if (storedIndex.isValid())
            store(ApiClient::DomainIndexKey, storedIndex);
        QCOMPARE(client(ApiClient::defaultHosts())->domainIndex(), index);
    }

    void failoverWrapsFromLastToFirstHost()
    {
        QStringList hosts = refusedHosts(17);
        hosts[0] = _service->hostPort();
        // Starts on the last host, which refuses; the next index is (16 + 1) % 17 = 0, where the
        // service listens. One failed attempt is therefore enough to show the wrap.
        store(ApiClient::DomainIndexKey, 16);
        auto c = client(hosts);
        QCOMPARE(c->domainIndex(), 16);
        login(*c);
        QCOMPARE(c->domainIndex(), 0);
        // The index that worked is written to the file as well as held in memory, since the next
        // start reads it from there.
        QCOMPARE(stored(ApiClient::DomainIndexKey).toInt(), 0);
    }

    void nextStartBeginsWhereTheLastStopped()
    {
        QStringList hosts = refusedHosts(17);
        hosts[5] = _service->hostPort();
        auto first = client(hosts);
        // Hosts 0 to 4 refuse in turn and the service at 5 answers, so 5 is the index to be
        // remembered.
        login(*first);
        QCOMPARE(first->domainIndex(), 5);
        QCOMPARE(stored(ApiClient::DomainIndexKey).toInt(), 5);

        // A later start: the first request goes to the 6th host at once.
        hosts[4] = _failing->silentHost();
        // With the host before it silent and a limit of 60 seconds, a client that began earlier in
        // the list would hang there for the whole limit instead of passing by unnoticed.
        auto second = client(hosts, 60s);
        QCOMPARE(second->domainIndex(), 5);
        login(*second);
        QCOMPARE(second->domainIndex(), 5);
        // One login from each client. Attempts at refusing hosts never reach the service and leave
        // no record.
        QCOMPARE(calls().size(), 2);
    }

    void everyHostFails()
    {
        const QStringList hosts = refusedHosts(17);
        store(ApiClient::DomainIndexKey, 3);
        auto c = client(hosts);
        QStringList tried;
        // _send calls this function again for each host with that host's base address, so the list
        // records every attempt in order.
        const Outcome outcome = outcomeOf(c->_send([&](QNetworkAccessManager &manager, const QString &base) {
            tried.append(base);
            return manager.get(QNetworkRequest(QUrl(base + QStringLiteral("/api/v1/me"))));
        }));
        QCOMPARE(outcome.kind, QStringLiteral("api"));
        QCOMPARE(outcome.message, NetworkFailure);
        QCOMPARE(tried.size(), 17);
        // Starting from 3, the attempts go to 3, 4 and so on to 16, then 0, 1 and 2: for i = 14
        // the index is 17 % 17 = 0.
        for (int i = 0; i < 17; ++i)
            QCOMPARE(tried[i], QStringLiteral("https://") + hosts[(3 + i) % 17]);
        // After 17 moves the index is back where it began, so the next request starts from the
        // same host, and the stored value agrees.
        QCOMPARE(c->domainIndex(), 3);
        QCOMPARE(stored(ApiClient::DomainIndexKey).toInt(), 3);
    }

    // Different ways for a host to fail before a usable answer is there. Each must have the same
    // effect: the next host is asked and then remembered.
    void failoverKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("connection reset") << "reset";
        QTest::newRow("certificate does not verify") << "untrusted";
        QTest::newRow("never answers") << "silent";
        QTest::newRow("malformed response") << "malformed";
        QTest::newRow("body trickled past the limit") << "trickle";
    }

    void failoverKinds()
    {
        QFETCH(QString, kind);
        // Made for every row but listening only in the last. It stands at function level so that
        // it outlives the client declared below it, which is destroyed first.
        devservice::DevService trickling(*_ca);
        QString bad;
        if (kind == QLatin1String("refused"))
            bad = _failing->refusedHost();
        else if (kind == QLatin1String("reset"))
            bad = _failing->resetHost();
        else if (kind == QLatin1String("untrusted"))
            bad = _failing->untrustedHost();
        else if (kind == QLatin1String("silent"))
            bad = _failing->silentHost();
        else if (kind == QLatin1String("malformed"))
            bad = _failing->malformedHost();
        else {
            // Each byte comes well within any inactivity limit; only a limit
            // on the whole exchange stops it.
            QVERIFY(trickling.listen());
            trickling.setTrickle(100);
            // Padded with 100 blanks, the body is still a valid login answer, so the row can fail
            // only by taking too long. Were it accepted, the index would stay at 0.
            trickling.setReply("POST", "/api/v1/auth/login",
                               {200, QByteArray(R"({"code":0,"token":"x","data":{}})") + QByteArray(100, ' ')});
            bad = trickling.hostPort();
        }

        // The failing host is first and the service second, so the index 1 below proves exactly
        // one move.
        auto c = client({bad, _service->hostPort()}, 1000ms);
        login(*c);
        QCOMPARE(c->domainIndex(), 1);
        QCOMPARE(stored(ApiClient::DomainIndexKey).toInt(), 1);
        // The service was asked once: the login was neither lost in the change of host nor sent
        // twice to the host that worked.
        QCOMPARE(calls(), QStringList{"POST /api/v1/auth/login"});
    }

    void otherFailuresEndTheRequest()
    {
        // A failure of the request itself is not the host's fault.
        auto c = client(refusedHosts(3));
        int attempts = 0;
        // The return type has to be written out: a lambda that only throws would be deduced to
        // return void and could not stand in for a function that makes a reply.
        const Outcome outcome = outcomeOf(c->_send([&](QNetworkAccessManager &, const QString &) -> QNetworkReply * {
            ++attempts;
            throw std::runtime_error("request could not be built");
        }));
        QCOMPARE(outcome.kind, QStringLiteral("other"));
        QCOMPARE(attempts, 1);
        QCOMPARE(c->domainIndex(), 0);
        // The host never changed, so the key was not written at all, not even as 0.
        QVERIFY(!stored(ApiClient::DomainIndexKey).isValid());

        // An HTML error page is an answer that cannot be read: no other host
        // is tried.
        devservice::DevService html(*_ca);
        QVERIFY(html.listen());
        html.setReply("GET", "/api/v1/me", {502, "<html><body>Bad Gateway</body></html>", "text/html"});
        // The second host would answer properly, so the empty list of calls below shows that the
        // client chose not to ask it.
        auto d = client({html.hostPort(), _service->hostPort()});
        QCOMPARE(outcomeOf(d->me()).kind, QStringLiteral("format"));
        QCOMPARE(d->domainIndex(), 0);
        QVERIFY(calls().isEmpty());
    }

    void clientDestroyedWhileWaiting_data()
    {
        QTest::addColumn<QString>("host"); // "service": an answer comes late; "silent": none comes
        QTest::newRow("answered after") << "service";
        QTest::newRow("timed out after") << "silent";
    }

    void clientDestroyedWhileWaiting()
    {
        // Whoever owned the client went first; the reply still comes, and
        // the request ends with a failure instead of reading a client that
        // is gone.
        QFETCH(QString, host);
        // Holds the answer back so that it is still on its way when the client is destroyed. In
        // the "silent" row the 600 ms limit ends the request instead.
        _service->setResponseDelay(300);
        auto c = client({host == "service" ? _service->hostPort() : _failing->silentHost()}, 600ms);
        // A QCoro task starts running when it is called, not when it is awaited, so the request is
        // already under way before the client is reset on the next line.
        QCoro::Task<json> pending = c->me();
        c.reset();
        // The task is now the only thing left of the request; it must finish by itself, with the
        // ordinary network failure.
        const Outcome outcome = outcomeOf(std::move(pending));
        QCOMPARE(outcome.kind, QStringLiteral("api"));
        QCOMPARE(outcome.message, NetworkFailure);
        if (host == "service")
            QCOMPARE(calls(), QStringList{"GET /api/v1/me"});
    }

    void eachRequestHasItsOwnConnection()
    {
        auto c = serviceClient();
        login(*c);
        runTask(c->me());
        runTask(c->me());
        const auto &requests = _service->requests();
        QCOMPARE(requests.size(), 3);
        // Connection numbers go into a set, so three different ones prove that no connection was
        // used again.
        QCOMPARE(QSet<int>({requests[0].connection, requests[1].connection, requests[2].connection}).size(), 3);
    }

    // A host that redirects elsewhere must not hand the token or the
    // credentials to whoever answers there, nor have that answer read as the
    // service's: only a redirect within the same origin is followed; any
    // other cannot be followed, and the next host is tried.
    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");
        QTest::addColumn<bool>("isLogin");

        // 307 and 308 ask for the same method and body to be sent again, so following them with a
        // login would carry the password along. A client commonly follows 302 with a GET.
        for (int status : {302, 307, 308}) {
            QTest::addRow("%d to another host, login", status) << status << false << true;
            QTest::addRow("%d to another host, with token", status) << status << false << false;
        }
        QTest::newRow("302 to the same host") << 302 << true << false;
    }

    void redirects()
    {
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);
        QFETCH(bool, isLogin);

        // The other host answers every request as the service would, with
        // an account of its own.
        devservice::DevService other(*_ca);
        QVERIFY(other.listen());
        // The same credentials would be accepted here but give a different token, so an answer
        // taken from this host would show in the Authorization header.
        other.addAccount(DemoEmail, DemoPassword, QStringLiteral("token-other"), devservice::DevService::demoMeData());
        devservice::DevService backup(*_ca);
        QVERIFY(backup.listen());
        backup.addAccount(DemoEmail, DemoPassword, DemoToken, devservice::DevService::demoMeData());

        const QByteArray path = isLogin ? "/api/v1/auth/login" : "/api/v1/me";
        const QByteArray method = isLogin ? "POST" : "GET";
        // The second form spells the loopback host as a number instead of localhost, so the target
        // differs from the service in host name as well as port although both run on this machine.
        const QByteArray target = sameOrigin ? "https://" + _service->hostPort().toUtf8() + "/moved" + path
                                             : "https://" + other.hostPort().replace("localhost", "127.0.0.1").toUtf8() + path;
        devservice::CannedReply redirect{status, {}, {}, {{"Location", target}}};
        _service->setReply(method, path, redirect);
        // Where a same-origin redirect lands.
        _service->setHandler([&](const devservice::RecordedRequest &request) -> std::optional<devservice::CannedReply> {
            // Returning std::nullopt declines the request, so the redirect set above still answers
            // the original path and only its target is handled here.
            if (!request.path.startsWith("/moved/"))
                return std::nullopt;
            if (isLogin)
                return devservice::CannedReply{200, R"({"code":0,"token":"token-moved"})"};
            return devservice::envelope(200, 0, QStringLiteral("ok"), devservice::DevService::demoMeData());
        });

        auto c = client({_service->hostPort(), backup.hostPort()});
        // Held from the start, so a redirect of /me that was followed to the other host would have
        // carried a token with it.
        c->saveToken(DemoToken);
        const Outcome outcome = isLogin ? outcomeOf(c->login(DemoEmail, DemoPassword)) : outcomeOf(c->me());
        QCOMPARE(outcome.kind, QStringLiteral("ok"));

        if (sameOrigin) {
            // A redirect that is followed counts as this host's own answer, so there is no move
            // and the backup is never asked.
            QCOMPARE(c->domainIndex(), 0);
            QVERIFY(backup.requests().isEmpty());
            // Qt may send a request again on a fresh connection when the
            // kept-alive one closes under it: the answer is what counts.
            const auto &requests = _service->requests();
            QVERIFY(requests.size() >= 2);
            QCOMPARE(requests.first().path, path);
            QCOMPARE(requests.last().path, "/moved" + path);
            if (isLogin)
                QCOMPARE(c->_headers().value("Authorization"), QByteArray("Bearer token-moved"));
        } else {
            QVERIFY2(other.requests().isEmpty(), "the other host was reached");
            // The redirect that cannot be followed is treated like a failed host: the backup at
            // index 1 gets the same path and gives the answer.
            QCOMPARE(c->domainIndex(), 1);
            QVERIFY(!backup.requests().isEmpty());
            QCOMPARE(backup.requests().first().path, path);
            if (isLogin)
                QCOMPARE(c->_headers().value("Authorization"), "Bearer " + DemoToken.toUtf8());
        }
    }

    void environmentProxyIsUsed()
    {
        ConnectRecorder proxy;
        auto viaProxy = options({QStringLiteral("api.brivane.test")});
        viaProxy.route = NetworkRoute::fromSettings(QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort()), {});
        ApiClient c(viaProxy);
        // The proxy answers CONNECT with 502, so no tunnel opens and the only host counts as
        // unreachable.
        QCOMPARE(outcomeOf(c.me()).message, NetworkFailure);
        QVERIFY(!proxy.lines.isEmpty());
        // The host is passed on by name, leaving the proxy to resolve it, and an entry without a
        // port means 443.
        QCOMPARE(proxy.lines.first(), QByteArray("CONNECT api.brivane.test:443 HTTP/1.1"));

        // Named as an exception: straight to the host, the proxy never asked.
        proxy.lines.clear();
        viaProxy.route = NetworkRoute::fromSettings(QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort()),
                                                    QStringLiteral("brivane.test"));
        viaProxy.hosts = {_service->hostPort().replace(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"))};
        ApiClient direct(viaProxy);
        login(direct);
        QVERIFY(proxy.lines.isEmpty());
    }

    // --- the answer envelope ------------------------------------------------

    void envelope_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        // The "code" in the body decides, not the HTTP status: 0 is success even with 500, and
        // further down a code of 3 is a refusal even with 200.
        QTest::newRow("code 0 with status 500") << 500 << QByteArray(R"({"code":0,"data":{}})") << "ok" << "";
        for (int status : {201, 400, 401, 403, 404, 409, 418, 503})
            QTest::addRow("code 0 with status %d", status) << status << QByteArray(R"({"code":0})") << "ok" << "";
        // A redirect that cannot be followed is a failure of the exchange.
        QTest::newRow("redirect without target") << 301 << QByteArray(R"({"code":0})") << "api"
                                                 << QString::fromUtf8("网络连接失败，请检查网络后重试");
        QTest::newRow("no code") << 200 << QByteArray(R"({"data":{}})") << "ok" << "";
        // Only a whole number other than 0 is a refusal. The text "1", the real 1.0, null and true
        // are not whole numbers in JSON terms, so these four rows succeed like an answer without a
        // code.
        QTest::newRow("code as text") << 200 << QByteArray(R"({"code":"1","message":"x"})") << "ok" << "";
        QTest::newRow("code as real") << 200 << QByteArray(R"({"code":1.0,"message":"x"})") << "ok" << "";
        QTest::newRow("code null") << 200 << QByteArray(R"({"code":null,"message":"x"})") << "ok" << "";
        QTest::newRow("code boolean") << 200 << QByteArray(R"({"code":true,"message":"x"})") << "ok" << "";
        QTest::newRow("refusal with status 200") << 200 << QByteArray(R"({"code":3,"message":"abc"})") << "api" << "abc";
        QTest::newRow("refusal with status 400") << 400 << QByteArray(R"({"code":3,"message":"余额不足"})")
                                                << "api" << QString::fromUtf8("余额不足");
        // A message that is not text is shown as its JSON form, so 42 becomes "42"; null and an
        // absent message get the general wording of the next rows.
        QTest::newRow("numeric message") << 200 << QByteArray(R"({"code":3,"message":42})") << "api" << "42";
        QTest::newRow("null message") << 200 << QByteArray(R"({"code":3,"message":null})") << "api"
                                      << QString::fromUtf8("请求失败");
        QTest::newRow("no message") << 200 << QByteArray(R"({"code":-7})") << "api" << QString::fromUtf8("请求失败");
        // This is 2^64 - 1, too large for a signed 64-bit integer. It must still count as a code
        // other than 0 and keep its message.
        QTest::newRow("huge code") << 200 << QByteArray(R"({"code":18446744073709551615,"message":"m"})") << "api" << "m";
        const QString notUtf8 = QString::fromUtf8("服务器响应不是有效的 UTF-8 文本");
        // The bytes ff and fe occur nowhere in UTF-8, so the body is refused as text before its
        // code of 0 can make it a success.
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"code\":0,\"message\":\"\xff\xfe\"}") << "format" << notUtf8;
        // c0 af spells "/" in two bytes where one is enough; UTF-8 forbids such longer forms.
        QTest::newRow("UTF-8 overlong") << 200 << QByteArray("{\"code\":0,\"message\":\"\xc0\xaf\"}") << "format"
                                        << notUtf8;
        // ed a0 80 would be U+D800, half of a surrogate pair, which is not a character that UTF-8
        // may encode.
        QTest::newRow("UTF-8 surrogate") << 200 << QByteArray("{\"code\":0,\"message\":\"\xed\xa0\x80\"}") << "format"
                                         << notUtf8;
        // e4 opens a three-byte character, but the body ends after the second byte.
        QTest::newRow("UTF-8 cut short") << 200 << QByteArray("{\"code\":0,\"message\":\"\xe4\xb8") << "format"
                                         << notUtf8;
        // In "format" rows with an empty message column the exact wording is left open; envelope()
        // then asks only that there is some text.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << "format" << "";
        QTest::newRow("empty body") << 200 << QByteArray() << "format" << "";
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << "format" << "";
        QTest::newRow("text") << 200 << QByteArray("\"ok\"") << "format" << "";
        QTest::newRow("trailing garbage") << 200 << QByteArray(R"({"code":0} x)") << "format" << "";
        // 1e400 is past the largest double, about 1.8e308, so the number cannot be represented and
        // the whole answer counts as unreadable.
        QTest::newRow("number out of range") << 200 << QByteArray(R"({"code":1e400})") << "format" << "";
        QTest::newRow("deep nesting") << 200 << QByteArray(100000, '[') + QByteArray(100000, ']') << "format" << "";
        // The row above is an array and would be refused for that alone. Here the outermost value
        // is an object with matched brackets, so the depth of 5000 is what makes it unreadable.
        QTest::newRow("deep nesting in an object")
            << 200 << "{\"data\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}" << "format" << "";
        // Well-formed JSON with 9 MiB of text in it, so nothing but its size can be the reason for
        // the failure.
        QTest::newRow("too large") << 200 << "{\"data\":\"" + QByteArray(9 * 1024 * 1024, 'a') + "\"}" << "format" << "";
    }

    void envelope()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        _service->setReply("GET", "/api/v1/me", {status, body});
        auto c = serviceClient();
        const Outcome outcome = outcomeOf(c->me());
        QCOMPARE(outcome.kind, kind);
        // An empty column means the row makes no claim about the wording.
        if (!message.isEmpty())
            QCOMPARE(outcome.message, message);
        if (kind == QLatin1String("format"))
            QVERIFY(!outcome.message.isEmpty());
        QCOMPARE(c->domainIndex(), 0);
    }

    // --- account and node endpoints ----------------------------------------

    void loginWireFormat()
    {
        auto c = serviceClient();
        // With false the Authorization header is left out, which is the form a login uses.
        QCOMPARE(c->_headers(false).contains("Authorization"), false);
        runTask(c->login(DemoEmail, DemoPassword));
        runTask(c->login(DemoEmail, DemoPassword)); // while a token is held

        QCOMPARE(_service->requests().size(), 2);
        for (const auto &request : _service->requests()) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.target, QByteArray("/api/v1/auth/login"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("X-Client"), QByteArray("brivane-desktop"));
            QVERIFY(!request.hasHeader("Authorization"));
            // Compared byte for byte, so the order of the keys and the absence of blanks count as
            // well as the values.
            QCOMPARE(request.body, QByteArray(R"({"email":"demo@brivane.test","password":"brivane-demo"})"));
        }
        // Now a token is held and the argument makes the difference: without it the header is
        // there, with false it is not.
        QVERIFY(c->_headers(false).value("Authorization").isEmpty());
        QCOMPARE(c->_headers().value("Authorization"), "Bearer " + DemoToken.toUtf8());
    }

    void loginTokenHandling()
    {
        auto c = serviceClient();
        _service->addAccount(QStringLiteral("b@brivane.test"), QStringLiteral("pw2"), QStringLiteral("token-b"),
                             devservice::DevService::demoMeData());
        login(*c);
        // A login while another token is held replaces that token; the header must carry the newer
        // one.
        runTask(c->login(QStringLiteral("b@brivane.test"), QStringLiteral("pw2")));
        QCOMPARE(c->_headers().value("Authorization"), QByteArray("Bearer token-b"));

        // A refused login leaves the token as it was.
        const Outcome refused = outcomeOf(c->login(DemoEmail, QStringLiteral("wrong")));
        QCOMPARE(refused.kind, QStringLiteral("api"));
        QVERIFY(!refused.message.isEmpty());
        QCOMPARE(c->_headers().value("Authorization"), QByteArray("Bearer token-b"));

        // An answer without a text token stores nothing.
        for (const QByteArray &body : {QByteArray(R"({"code":0,"data":{}})"), QByteArray(R"({"code":0,"token":7})")}) {
            _service->setReply("POST", "/api/v1/auth/login", {200, body});
            // A new client holds no token, so hasToken() below can only become true through the
            // answer under test; the first client still has token-b.
            auto fresh = serviceClient();
            QCOMPARE(outcomeOf(fresh->login(DemoEmail, DemoPassword)).kind, QStringLiteral("format"));
            QVERIFY(!fresh->hasToken());
        }

        // Logout forgets the token and the stored key.
        store(ApiClient::TokenKey, QStringLiteral("old"));
        runTask(c->logout());
        QVERIFY(!c->hasToken());
        QVERIFY(!c->_headers().contains("Authorization"));
        QVERIFY(!stored(ApiClient::TokenKey).isValid());
    }

    void meWireFormat()
    {
        auto c = serviceClient();
        login(*c);
        // me() returns the whole envelope, so the account is found under "data"; fetchConfig() by
        // contrast hands out the content of "data" itself.
        const json answer = runTask(c->me());
        QVERIFY(answer.at("data") == devservice::DevService::demoMeData());
        const auto &request = _service->requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/v1/me"));
        QCOMPARE(request.header("Authorization"), "Bearer " + DemoToken.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(request.body.isEmpty());
    }

    // A list read entry by entry: each entry of the array in "data", of any
    // kind, goes out as it is read and is not kept in the answer; nothing
    // else is taken. Two "data" make the answer unreadable, and a list cut
    // short raises after the entries read before the cut.
    void listEntries_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("entries"); // as one JSON array
        QTest::addColumn<QByteArray>("kept");    // the answer after; empty: unreadable
        // The inner arrays belong to their entries: {"a":[{"b":1}]} goes out as one entry and [3]
        // as another. What remains of the list in the answer is an empty array.
        QTest::newRow("entries of every kind")
            << QByteArray(R"({"code":0,"data":[{"a":[{"b":1}]},2,null,[3],"s"]})")
            << QByteArray(R"([{"a":[{"b":1}]},2,null,[3],"s"])") << QByteArray(R"({"code":0,"data":[]})");
        QTest::newRow("data not a list") << QByteArray(R"({"data":{"x":[1]}})") << QByteArray("[]")
                                         << QByteArray(R"({"data":{"x":[1]}})");
        // Only "data" at the top level is read out; the one nested inside "meta" stays in the
        // answer untouched. The expected text has "data" first because the JSON library keeps
        // object keys sorted.
        QTest::newRow("another member's list") << QByteArray(R"({"meta":[1,{"data":[2]}],"data":[3]})")
                                               << QByteArray("[3]") << QByteArray(R"({"data":[],"meta":[1,{"data":[2]}]})");
        // The 1 has already been handed over when the second "data" is met, so whoever receives
        // entries must be ready for an exception after some have arrived.
        QTest::newRow("two data") << QByteArray(R"({"data":[1],"data":[2]})") << QByteArray("[1]") << QByteArray();
        QTest::newRow("cut short") << QByteArray(R"({"data":[1,{"x":2},)") << QByteArray(R"([1,{"x":2}])")
                                   << QByteArray();
    }

    void listEntries()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, entries);
        QFETCH(QByteArray, kept);
        json got = json::array();
        const answers::ListEntries take = [&got](json entry) { got.push_back(std::move(entry)); };
        if (kept.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(ResponseFormatError, answers::read(body, take));
        } else {
            QCOMPARE(QByteArray::fromStdString(answers::read(body, take).dump()), kept);
        }
        // Checked on both branches: entries handed over before an exception are still in the
        // array, in the order they were read.
        QCOMPARE(QByteArray::fromStdString(got.dump()), entries);
    }

    void fetchNodes()
    {
        auto c = serviceClient();
        login(*c);
        // Collects the nodes that fetchNodes hands over one at a time. runTask returns only when
        // the task is done, so capturing the local array by reference holds.
        const auto nodesOf = [&c] {
            json nodes = json::array();
            runTask(c->fetchNodes([&nodes](json node) { nodes.push_back(std::move(node)); }));
            return nodes;
        };
        QVERIFY(nodesOf() == devservice::DevService::demoNodes());
        QCOMPARE(_service->requests().last().target, QByteArray("/api/v1/nodes"));
        QCOMPARE(_service->requests().last().header("Authorization"), "Bearer " + DemoToken.toUtf8());

        // An empty list is a valid answer that hands over nothing and raises nothing.
        _service->setNodes(json::array());
        QVERIFY(nodesOf() == json::array());

        // An absent list, null or an object in place of the array must raise a format error, so
        // that none of them is taken for an account without nodes.
        for (const QByteArray &body : {QByteArray(R"({"code":0})"), QByteArray(R"({"code":0,"data":null})"),
                                      QByteArray(R"({"code":0,"data":{"nodes":[]}})")}) {
            _service->setReply("GET", "/api/v1/nodes", {200, body});
            QCOMPARE(outcomeOf(c->fetchNodes([](const json &) {})).kind, QStringLiteral("format"));
        }
    }

    // --- device and configuration ------------------------------------------

    void deviceRegistration_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariant>("peerId"); // invalid: a format error, nothing stored
        QTest::addColumn<bool>("kickedOld");
        QTest::newRow("integer") << QByteArray(R"({"code":0,"data":{"id":23,"kickedOld":true}})") << QVariant(23) << true;
        QTest::newRow("real") << QByteArray(R"({"code":0,"data":{"id":17.0}})") << QVariant(17) << false;
        // The fraction is cut off, not rounded: 17.9 gives 17. The text "true" is not a boolean,
        // so kickedOld stays false.
        QTest::newRow("fraction cut") << QByteArray(R"({"code":0,"data":{"id":17.9,"kickedOld":"true"}})") << QVariant(17) << false;
        // Cutting goes towards zero, so -2.5 becomes -2; rounding down would give -3.
        QTest::newRow("negative fraction") << QByteArray(R"({"code":0,"data":{"id":-2.5}})") << QVariant(-2) << false;
        QTest::newRow("id as text") << QByteArray(R"({"code":0,"data":{"id":"17"}})") << QVariant() << false;
        QTest::newRow("no id") << QByteArray(R"({"code":0,"data":{"kickedOld":true}})") << QVariant() << false;
        // 1e300 is far beyond the 64-bit range of a peer id, which ends near 9.2e18, so it is
        // refused before any conversion.
        QTest::newRow("huge id") << QByteArray(R"({"code":0,"data":{"id":1e300}})") << QVariant() << false;
        QTest::newRow("data not object") << QByteArray(R"({"code":0,"data":[17]})") << QVariant() << false;
    }

    void deviceRegistration()
    {
        QFETCH(QByteArray, body);
        QFETCH(QVariant, peerId);
        QFETCH(bool, kickedOld);
        _service->setReply("POST", "/api/v1/devices", {200, body});
        auto c = serviceClient();
        login(*c);
        if (!peerId.isValid()) {
            QCOMPARE(outcomeOf(c->ensureDevice()).kind, QStringLiteral("format"));
            QVERIFY(!c->peerId());
            // The checks below need a registered device, which this row must not have produced.
            return;
        }
        const DeviceRegistration device = runTask(c->ensureDevice());
        QCOMPARE(device.peerId, peerId.toLongLong());
        QCOMPARE(device.kickedOld, kickedOld);
        QCOMPARE(c->peerId(), std::optional<qint64>(peerId.toLongLong()));
        const auto &request = _service->requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/v1/devices"));
        QCOMPARE(request.header("Authorization"), "Bearer " + DemoToken.toUtf8());
        // Compared as parsed JSON, so it does not matter whether the name was sent as plain UTF-8
        // or with escapes.
        QVERIFY(json::parse(request.body.toStdString()) == json({{"name", "我的设备"}}));

        // Once stored, no request is sent.
        _service->clearRequests();
        // The stored id answers for the device, and kickedOld is false even in the row whose
        // registration had reported true: it tells of a registration made by this very call.
        QCOMPARE(runTask(c->ensureDevice()).kickedOld, false);
        QVERIFY(_service->requests().isEmpty());
    }

    void configAddress_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QByteArray>("target");
        // The two characters are six bytes in UTF-8, e4 ba 9a and e6 b4 b2, each sent as a percent
        // escape.
        QTest::newRow("default region") << QString::fromUtf8("亚洲")
                                        << QByteArray("/api/v1/client/config?peerId=5&region=%E4%BA%9A%E6%B4%B2");
        // Without a region the parameter is still sent, with an empty value.
        QTest::newRow("empty") << QString() << QByteArray("/api/v1/client/config?peerId=5&region=");
        // Left unescaped, "&peerId=9" would become a second parameter and "#y" a fragment that is
        // never sent; the escapes keep all of it inside the region.
        QTest::newRow("delimiters") << "x&peerId=9#y" << QByteArray("/api/v1/client/config?peerId=5&region=x%26peerId%3D9%23y");
        // A blank becomes %20 rather than a plus sign, and an apostrophe is left as it is.
        QTest::newRow("blank and apostrophe") << "Hong Kong's" << QByteArray("/api/v1/client/config?peerId=5&region=Hong%20Kong's");
    }

    void configAddress()
    {
        QFETCH(QString, region);
        QFETCH(QByteArray, target);
        auto c = serviceClient();
        login(*c);
        _service->setReply("GET", "/api/v1/client/config", {200, R"({"code":0,"data":{"yaml":"port: 1\n"}})"});
        QVERIFY(runTask(c->fetchConfig(5, region)).at("yaml") == "port: 1\n");
        QCOMPARE(_service->requests().last().target, target);
        QCOMPARE(_service->requests().last().header("Authorization"), "Bearer " + DemoToken.toUtf8());
        QVERIFY(_service->requests().last().body.isEmpty());

        // "data" has to be an object: absent, null or bare text is a format error.
        for (const QByteArray &body : {QByteArray(R"({"code":0})"), QByteArray(R"({"code":0,"data":null})"),
                                      QByteArray(R"({"code":0,"data":"yaml"})")}) {
            _service->setReply("GET", "/api/v1/client/config", {200, body});
            QCOMPARE(outcomeOf(c->fetchConfig(5, region)).kind, QStringLiteral("format"));
        }
    }

    void ensureConfig_data()
    {
        QTest::addColumn<QString>("stored");  // "none", "accepted", "unknown" or a refusal message
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("kicked");
        QTest::addColumn<bool>("newDevice"); // the stored peer id was replaced

        const QString reg = QStringLiteral("POST /api/v1/devices");
        const QString cfg = QStringLiteral("GET /api/v1/client/config");
        // Without a stored id there is nothing to ask about yet, so the device is registered first
        // and the configuration fetched once.
        QTest::newRow("fresh installation") << "none" << QStringList{reg, cfg} << "ok" << false << true;
        QTest::newRow("device accepted") << "accepted" << QStringList{cfg} << "ok" << false << false;
        // The stored device is refused, so a new one is registered and the configuration requested
        // again. The wording of the refusal, 暂停 here and 已达上限 in the next row, is what sets
        // "kicked".
        QTest::newRow("paused") << QString::fromUtf8("设备已暂停使用") << QStringList{cfg, reg, cfg} << "ok" << true << true;
        QTest::newRow("limit reached") << QString::fromUtf8("设备数量已达上限") << QStringList{cfg, reg, cfg} << "ok" << true << true;
        // The same three requests as for a paused device, but a device the service does not know
        // was not pushed out, so "kicked" stays false.
        QTest::newRow("device unknown") << "unknown" << QStringList{cfg, reg, cfg} << "ok" << false << true;
        QTest::newRow("both words") << QString::fromUtf8("已达上限，旧设备已暂停") << QStringList{cfg, reg, cfg} << "ok" << true << true;
        // A refusal that is not about the device ends the call after one request: the id is kept
        // and the message goes to the caller.
        QTest::newRow("other refusal") << QString::fromUtf8("服务维护中") << QStringList{cfg} << "api" << false << false;
    }

    void ensureConfig()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, calls);
        QFETCH(QString, kind);
        QFETCH(bool, kicked);
        QFETCH(bool, newDevice);

        auto c = serviceClient();
        login(*c);
        std::optional<qint64> before;
        if (stored == QLatin1String("unknown")) {
            // An id that was never registered with this service.
            c->setPeerId(999);
        } else if (stored != QLatin1String("none")) {
            runTask(c->ensureDevice());
            if (stored != QLatin1String("accepted"))
                _service->refuseDevice(*c->peerId(), stored);
        }
        before = c->peerId();
        // Switched on only after the preparing registration above. From here kickedOld can be true
        // only if ensureConfig itself registers, which is why it is compared with newDevice below.
        _service->setKickedOldOnRegister(true);
        // Drops the login and the preparing registration, so the recorded calls are those of
        // ensureConfig alone.
        _service->clearRequests();

        try {
            const ClientConfig config = runTask(c->ensureConfig(QString::fromUtf8("亚洲")));
            QCOMPARE(kind, QStringLiteral("ok"));
            QCOMPARE(config.kicked, kicked);
            QCOMPARE(config.kickedOld, newDevice);
            QVERIFY(config.cfg.at("yaml").is_string());
        } catch (const ApiException &error) {
            QCOMPARE(kind, QStringLiteral("api"));
            QCOMPARE(error.message(), stored);
        }
        // The fetched column hides the method of the same name, so the method has to be called
        // through this.
        QCOMPARE(this->calls(), calls);
        QVERIFY(c->peerId());
        // For a fresh installation "before" is empty, and an empty optional differs from any id,
        // so that row counts as a new device too.
        QCOMPARE(c->peerId() != before, newDevice);
        if (newDevice) // the configuration asked for is the new device's
            QVERIFY(_service->requests().last().query.startsWith("peerId=" + QByteArray::number(*c->peerId()) + '&'));
    }

    // A network failure is an ApiException like a refusal, yet it says nothing about the device:
    // the id must survive, or going offline would cost the user the registration.
    void ensureConfigKeepsDeviceOnNetworkFailure()
    {
        auto c = client(refusedHosts(2));
        c->setPeerId(41);
        const Outcome outcome = outcomeOf(c->ensureConfig(QString::fromUtf8("亚洲")));
        QCOMPARE(outcome.message, NetworkFailure);
        QCOMPARE(c->peerId(), std::optional<qint64>(41));
    }

    void ensureConfigDropsRefusedDeviceEvenIfRegistrationFails()
    {
        auto c = serviceClient();
        login(*c);
        c->setPeerId(41);
        _service->refuseDevice(41, QString::fromUtf8("设备已暂停"));
        // Replaces the service's own registration, so the second step of the recovery fails after
        // the device has already been refused.
        _service->setReply("POST", "/api/v1/devices", {200, R"({"code":9,"message":"注册失败"})"});
        // The caller sees why the registration failed, not the earlier refusal that led to it.
        QCOMPARE(outcomeOf(c->ensureConfig({})).message, QString::fromUtf8("注册失败"));
        // The refused id is given up whether or not a new one could be had, so the next call
        // begins by registering.
        QVERIFY(!c->peerId());
    }

    void kickedReason_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the service's own behaviour for an accepted device
        QTest::addColumn<QString>("reason");
        QTest::newRow("accepted") << QByteArray() << "";
        QTest::newRow("limit reached") << QByteArray(R"({"code":1,"message":"设备数量已达上限"})") << "session";
        QTest::newRow("paused") << QByteArray(R"({"code":1,"message":"设备已暂停"})") << "device";
        // The word for the limit wins even where the word for paused stands first in the message,
        // so the order of the checks matters, not the order of the words.
        QTest::newRow("both words") << QByteArray(R"({"code":1,"message":"暂停：已达上限"})") << "session";
        QTest::newRow("other refusal") << QByteArray(R"({"code":1,"message":"设备不存在"})") << "";
        // An answer that cannot be read gives no reason and raises nothing.
        QTest::newRow("unreadable answer") << QByteArray("<html>") << "";
    }

    void kickedReason()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, reason);
        auto c = serviceClient();
        login(*c);
        runTask(c->ensureDevice());
        const auto peer = c->peerId();
        if (!answer.isEmpty())
            _service->setReply("GET", "/api/v1/client/config", {200, answer});
        _service->clearRequests();

        // An absent reason becomes an empty string here, matching the rows that expect none.
        QCOMPARE(runTask(c->kickedReason()).value_or(QString()), reason);
        QCOMPARE(_service->requests().size(), 1);
        // The question is an ordinary configuration request with an empty region; its answer only
        // serves to find a refusal.
        QVERIFY(_service->requests().last().target.endsWith("&region="));
        QCOMPARE(c->peerId(), peer); // only asks
    }

    void kickedReasonWithoutDeviceOrNetwork()
    {
        auto c = serviceClient();
        // Without a device id there is nothing to ask about, so the result is empty and no request
        // goes out, although the service could be reached.
        QCOMPARE(runTask(c->kickedReason()), std::nullopt);
        QVERIFY(_service->requests().isEmpty());

        auto offline = client(refusedHosts(2));
        offline->setPeerId(3);
        // A network failure is no sign of having been pushed out: the result is empty instead of
        // an exception, and the id is kept.
        QCOMPARE(runTask(offline->kickedReason()), std::nullopt);
        QCOMPARE(offline->peerId(), std::optional<qint64>(3));
    }

    void startupTokenCleanup()
    {
        // Stored before the client is made, as if an earlier run had left it.
        store(ApiClient::TokenKey, QStringLiteral("left over"));
        auto c = serviceClient();
        // client() has already finished loadToken() by now, so the checks below cover the file and
        // the client's memory alike.
        runTask(c->clearStoredToken());
        QVERIFY(!stored(ApiClient::TokenKey).isValid());
        QVERIFY(!c->hasToken());
    }
};

// Runs the tests under a QCoreApplication: the network code gets its event loop and no display is
// needed. The include after it brings in the generated meta-object code, required because the
// class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "tst_api_client.moc"
