#include "api/api_client.h"

#include "api/query_normalizer.h"
#include "api/service_answers.h"
#include "util/support_log.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <memory>

using nlohmann::json;

namespace {

// Carried by ServiceUnreachable from _send, both when the whole list has failed and when the
// client was destroyed during a request.
const QString NetworkFailureMessage = QStringLiteral("网络连接失败，请检查网络后重试");

// Marks set on the reply just before it is aborted and read once the wait is over. They stay with
// the reply, so the signal handlers need to capture nothing of the client.
const char *const TimedOutProperty = "brivaneTimedOut";
const char *const TooLargeProperty = "brivaneTooLarge";

// Qt reports most HTTP error statuses as reply errors (content and server
// errors, and 400 as an invalid operation). The host answered all the same,
// and its answer is read like any other.
bool isAnsweredStatus(const QNetworkReply &reply)
{
    // The comparisons rely on Qt numbering its errors in blocks: a 404 arrives as
    // ContentNotFoundError, inside the first range. ContentReSendError lies in that range too but
    // means the request could not be sent again, so it counts as a failure of the host.
    const int code = int(reply.error());
    const bool statusError = (code >= QNetworkReply::ContentAccessDenied
                              && code <= QNetworkReply::UnknownContentError
                              && code != QNetworkReply::ContentReSendError)
                             || code == QNetworkReply::ProtocolInvalidOperationError
                             || (code >= QNetworkReply::InternalServerError
                                 && code <= QNetworkReply::UnknownServerError);
    // The status attribute is valid only once a response line has been received, so an error
    // without one moves on to the next host.
    return statusError && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool containsWord(const ApiException &error, const char *word)
{
    // Refusals are told apart by the service's message text alone. The words searched for in
    // ensureConfig and kickedReason must therefore match its wording exactly.
    return error.message().contains(QString::fromUtf8(word));
}

// The endpoint of a request for the support log: its path without the query.
QString endpoint(const QByteArray &pathAndQuery)
{
    // "/api/v1/client/config?peerId=7" is logged as "/api/v1/client/config"; a path without a
    // question mark is kept whole.
    const qsizetype query = pathAndQuery.indexOf('?');
    return QString::fromUtf8(query >= 0 ? pathAndQuery.left(query) : pathAndQuery);
}

} // namespace

const QStringList &ApiClient::defaultHosts()
{
    // Order matters twice: it is the failover order, and the preferences store a position rather
    // than a name, so inserting a host changes what a stored index means. isEndOfServiceHost also
    // counts on the legacy hosts staying the last two.
    static const QStringList hosts = {
        QStringLiteral("api.brivane.com"),
        QStringLiteral("api.brivane.net"),
        QStringLiteral("api.brivane.io"),
        QStringLiteral("api.brivane.app"),
        QStringLiteral("api.brivanevpn.com"),
        QStringLiteral("api.brivanevpn.net"),
        QStringLiteral("gw1.brivane-api.com"),
        QStringLiteral("gw2.brivane-api.com"),
        QStringLiteral("gw3.brivane-api.com"),
        QStringLiteral("edge1.brivane.cloud"),
        QStringLiteral("edge2.brivane.cloud"),
        QStringLiteral("edge3.brivane.cloud"),
        QStringLiteral("api.brivane.co"),
        QStringLiteral("api.brivane.org"),
        QStringLiteral("api.brivane.xyz"),
        // Served only until this version of the client is retired.
        QStringLiteral("legacy1.brivane-api.net"),
        QStringLiteral("legacy2.brivane-api.net"),
    };
    return hosts;
}

ApiClient::Options ApiClient::Options::fromEnvironment()
{
    Options options;
#ifdef BRIVANE_DEV_ENVIRONMENT
    const QString hosts = qEnvironmentVariable("BRIVANE_API_HOSTS");
    QStringList list;
    // SkipEmptyParts drops "" but not " ", hence the second test on the trimmed text: "a, ,b"
    // gives the two hosts a and b.
    for (const QString &host : hosts.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!host.trimmed().isEmpty())
            list.append(host.trimmed());
    }
    // A variable that is unset or holds only commas and blanks leaves the default hosts in place.
    if (!list.isEmpty())
        options.hosts = list;

    const QString caFile = qEnvironmentVariable("BRIVANE_API_CA");
    if (!caFile.isEmpty()) {
        // A file that yields no certificate only causes the warning; the client then runs with the
        // system's authorities alone.
        options.extraCaCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (options.extraCaCertificates.isEmpty())
            qWarning("BRIVANE_API_CA: no certificate in %s", qPrintable(caFile));
    }
#endif
    return options;
}

ApiClient::ApiClient()
    : ApiClient(Options::fromEnvironment())
{
}

// _preferences is built from the already moved _options, so _options has to stay declared before
// it in the class.
ApiClient::ApiClient(Options options)
    : _options(std::move(options))
    , _preferences(_options.preferencesFile)
{
    // The list is never empty from here on. baseUrl indexes into it and _moveNext divides by its
    // size, and neither checks.
    if (_options.hosts.isEmpty())
        _options.hosts = defaultHosts();
}

ApiClient::~ApiClient() = default;

QString ApiClient::baseUrl() const
{
    return QLatin1String("https://") + _options.hosts.at(_domainIndex);
}

QString ApiClient::websitePage(const QString &path) const
{
    const QUrl base(baseUrl());
    QString address = base.scheme() + QStringLiteral("://") + base.host();
    if (base.port() != -1)
        address += QLatin1Char(':') + QString::number(base.port());
    return address + path;
}

bool ApiClient::isEndOfServiceHost() const
{
    // With the 17 default hosts this holds for the indexes 15 and 16.
    return _domainIndex >= _options.hosts.size() - 2;
}

// Restores the host index only; no token is read, so hasToken is unaffected.
QCoro::Task<> ApiClient::loadToken()
{
    const auto stored = _preferences.integer(QString::fromLatin1(DomainIndexKey));
    // A stored index may come from a longer host list. With 17 hosts 0 to 16 are accepted; 17, a
    // negative number or a missing value starts again at 0.
    _domainIndex = stored && *stored >= 0 && *stored < _options.hosts.size() ? int(*stored) : 0;
    SupportLog::write("api", QStringLiteral("host %1 of %2 in use: %3")
                                 .arg(_domainIndex)
                                 .arg(_options.hosts.size())
                                 .arg(_options.hosts.at(_domainIndex)));
    co_return;
}

// Removes the entry in the preferences and leaves the token in memory, so a running session goes
// on. logout drops both.
QCoro::Task<> ApiClient::clearStoredToken()
{
    _preferences.remove(QString::fromLatin1(TokenKey));
    co_return;
}

void ApiClient::saveToken(const QString &token)
{
    // Registered with the log before the token is put to use, so that it is known there before any
    // request carries it. Nothing is written to the preferences.
    SupportLog::keepOut(token);
    _token = token;
}

// Purely local: no request is sent. The device id and the host index stay stored, so the next
// sign-in can go on with the same device.
QCoro::Task<> ApiClient::logout()
{
    _token.reset();
    _preferences.remove(QString::fromLatin1(TokenKey));
    SupportLog::write("api", QStringLiteral("signed out"));
    co_return;
}

ApiClient::Headers ApiClient::_headers(bool auth) const
{
    Headers headers;
    headers.insert("Content-Type", "application/json");
    // Without a token the header is left out rather than sent empty, and the request still goes
    // out.
    if (auth && _token)
        headers.insert("Authorization", "Bearer " + _token->toUtf8());
    return headers;
}

QCoro::Task<> ApiClient::_moveNext()
{
    // Wraps around at the end of the list: with 17 hosts, 16 is followed by 0.
    _domainIndex = (_domainIndex + 1) % _options.hosts.size();
    _preferences.setInteger(QString::fromLatin1(DomainIndexKey), _domainIndex);
    co_return;
}

// Returns the first answer of any host, HTTP error statuses included, and throws
// ServiceUnreachable when each attempt has failed. The arguments are taken by value because they
// must outlive the caller's temporaries across suspensions.
QCoro::Task<HttpResponse> ApiClient::_send(Request request, QString what)
{
    // The client may be destroyed while a reply is on its way (its owner
    // gone first); the exchange then ends without touching it again.
    const std::weak_ptr<const bool> alive = _alive;
    // One attempt per host, wherever the round starts. A lone request that starts at host 3 of 17
    // and fails everywhere moves 17 times and ends on host 3 again, after about 85 seconds if each
    // attempt uses up the default 5.
    const int attempts = _options.hosts.size();
    const int firstHost = _domainIndex;
    QString lastFailure;
    // One line for a request that had to move on, not one per host: with
    // the network down every request goes through the whole list.
    const auto logMoves = [&](int moves, const QString &outcome) {
        if (moves > 0)
            SupportLog::write("api", QStringLiteral("%1: %2 host(s) failed from host %3 (%4) on, the last with: %5; %6")
                                         .arg(what)
                                         .arg(moves)
                                         .arg(firstHost)
                                         .arg(_options.hosts.at(firstHost), lastFailure, outcome));
    };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A fresh manager per attempt: its own connection, closed when the
        // manager goes after the response has been read.
        auto manager = std::make_unique<QNetworkAccessManager>();
        // The reply has to remain readable after its finished signal, so its lifetime is tied to
        // the manager, which is its parent.
        manager->setAutoDeleteReplies(false);
        _options.route.applyTo(*manager);

        // baseUrl is asked anew in each round, which is how the move at the end of the previous
        // one takes effect.
        QNetworkReply *reply = request(*manager, baseUrl());
        // The limit covers the whole exchange, from name resolution to the
        // last byte of the body.
        QTimer::singleShot(_options.attemptTimeout, Qt::PreciseTimer, reply, [reply] {
            // The mark must come before abort, which emits finished itself and may resume the
            // waiting coroutine at once. The reply as context object cancels the timer when the
            // reply is deleted.
            reply->setProperty(TimedOutProperty, true);
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            // Exactly 8 MiB still passes. Checking during the download keeps an oversized body
            // from being collected to its end.
            if (received > MaxResponseBytes) {
                reply->setProperty(TooLargeProperty, true);
                reply->abort();
            }
        });

        // A reply that is already finished does not emit the signal again, and waiting for it
        // would never end.
        if (!reply->isFinished())
            co_await qCoro(reply, &QNetworkReply::finished);

        // The reply may have finished inside one of its own signals; let the
        // event loop delete it and its connection.
        QNetworkAccessManager *finishedManager = manager.release();
        // Deletion waits for the event loop, so the reply stays valid for the code below only as
        // long as nothing there suspends before the last use of it.
        finishedManager->deleteLater();
        // No member may be used before this test, and that includes logMoves, which reads
        // _options.
        if (alive.expired())
            throw ServiceUnreachable(NetworkFailureMessage);

        if (reply->property(TooLargeProperty).toBool()) {
            logMoves(attempt, QStringLiteral("host %1 answered too much").arg(_domainIndex));
            // Ends the request without trying another host; the index stays where it is.
            throw ResponseFormatError("服务器响应过大");
        }

        if (reply->error() == QNetworkReply::NoError || isAnsweredStatus(*reply)) {
            logMoves(attempt, QStringLiteral("host %1 (%2) answered").arg(_domainIndex).arg(_options.hosts.at(_domainIndex)));
            HttpResponse response;
            response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            response.headers = reply->rawHeaderPairs();
            response.body = reply->readAll();
            co_return response;
        }

        // Time-outs, socket, TLS, proxy and HTTP protocol errors: try the
        // next host.
        lastFailure = reply->property(TimedOutProperty).toBool()
                          ? QStringLiteral("no answer within %1 ms").arg(_options.attemptTimeout.count())
                          : reply->errorString();
        co_await _moveNext();
    }
    logMoves(attempts, QStringLiteral("no host answered; now on host %1").arg(_domainIndex));
    throw ServiceUnreachable(NetworkFailureMessage);
}

const json &ApiClient::_check(const json &answer)
{
    return answers::check(answer);
}

// Packs a request into a function that _send can repeat against one host after another. Verb,
// path, headers and body are copied into it, but _options is read through the client, so it may
// only be called while the client exists.
ApiClient::Request ApiClient::_request(QByteArray verb, QByteArray pathAndQuery, Headers headers,
                                       QByteArray body) const
{
    return [this, verb, pathAndQuery, headers, body](QNetworkAccessManager &manager,
                                                     const QString &base) {
        // The path is taken as already percent-encoded and is not repaired, so callers must encode
        // values they put in the query, as fetchConfig does with the region.
        QNetworkRequest request(QUrl::fromEncoded(base.toUtf8() + pathAndQuery, QUrl::StrictMode));
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.setRawHeader(it.key(), it.value());
        // A redirect would carry the token, and the credentials of a login,
        // to wherever it points: it is followed only within the same origin.
        // Any other is a redirect that cannot be followed, and so a failure
        // of this host.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        if (!_options.extraCaCertificates.isEmpty()) {
            // Starting from the default configuration keeps the system's authorities; the extra
            // ones are added to them.
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(_options.extraCaCertificates);
            request.setSslConfiguration(ssl);
        }
        // Null and empty differ here: the default argument of _call is a null array and sends no
        // body, while an empty but non-null one is passed on as a body.
        return body.isNull() ? manager.sendCustomRequest(request, verb)
                             : manager.sendCustomRequest(request, verb, body);
    };
}

QCoro::Task<json> ApiClient::_call(QByteArray verb, QByteArray pathAndQuery, Headers headers,
                                   QByteArray body, answers::ListEntries entries)
{
    const QString what = QString::fromLatin1(verb) + QLatin1Char(' ') + endpoint(pathAndQuery);
    const HttpResponse response = co_await _send(_request(verb, pathAndQuery, headers, body), what);
    json answer;
    try {
        answer = answers::read(response.body, entries);
        _check(answer);
    } catch (const std::exception &error) {
        // The service's own words, or what could not be read; a refusal
        // that comes again and again is one line with its count.
        SupportLog::write("api", QStringLiteral("%1: status %2, not accepted: ").arg(what).arg(response.status)
                                     + displayText(error));
        throw;
    }
    co_return answer;
}

QCoro::Task<json> ApiClient::login(QString email, QString password)
{
    // Both values are registered before _call can log anything about this request.
    SupportLog::keepOut(email);
    SupportLog::keepOut(password);
    // A token from an earlier session is not sent along with a new login.
    Headers headers = _headers(false);
    headers.insert("X-Client", "brivane-desktop");
    const json credentials = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    const QByteArray body = QByteArray::fromStdString(credentials.dump());

    json answer = co_await _call("POST", "/api/v1/auth/login", headers, body);
    // Reached only when the answer was accepted; a failed login leaves an earlier token in place.
    saveToken(answers::loginToken(answer));
    co_return answer;
}

QCoro::Task<json> ApiClient::me()
{
    json answer = co_await _call("GET", "/api/v1/me", _headers());
    // The account's own invite code and address are kept out of the log.
    if (const json *data = answers::member(answer, "data"); data && data->is_object()) {
        // Missing members and values that are not strings are passed over, and the answer is
        // returned unchanged.
        for (const char *name : {"inviteCode", "email"}) {
            if (const json *value = answers::member(*data, name); value && value->is_string())
                SupportLog::keepOut(QString::fromStdString(value->get<std::string>()));
        }
    }
    co_return answer;
}

QCoro::Task<> ApiClient::fetchNodes(answers::ListEntries entries)
{
    answers::nodeList(co_await _call("GET", "/api/v1/nodes", _headers(), {}, std::move(entries)));
}

std::optional<qint64> ApiClient::peerId() const
{
    // Read from the preferences at each call, with no copy in the client, so a set or clear shows
    // at once.
    return _preferences.integer(QString::fromLatin1(PeerIdKey));
}

void ApiClient::setPeerId(qint64 id)
{
    _preferences.setInteger(QString::fromLatin1(PeerIdKey), id);
}

void ApiClient::clearPeerId()
{
    _preferences.remove(QString::fromLatin1(PeerIdKey));
}

QCoro::Task<DeviceRegistration> ApiClient::ensureDevice()
{
    // A stored id is returned without asking the service whether it still accepts it; ensureConfig
    // finds that out.
    if (const auto stored = peerId())
        co_return DeviceRegistration{*stored, false};

    const json request = {{"name", "我的设备"}};
    const json answer = co_await _call("POST", "/api/v1/devices", _headers(),
                                       QByteArray::fromStdString(request.dump()));
    const DeviceRegistration device = answers::device(answer);
    // Stored only after the answer has been read, so a failed registration leaves no id and the
    // next call registers again.
    setPeerId(device.peerId);
    co_return device;
}

QCoro::Task<json> ApiClient::fetchConfig(qint64 peer, QString region)
{
    // Peer 7 without a region gives "?peerId=7&region=": the parameter is sent even when it is
    // empty.
    const QByteArray path = "/api/v1/client/config?peerId=" + QByteArray::number(peer)
                            + "&region=" + normalizedQueryValue(region);
    co_return answers::config(co_await _call("GET", path, _headers()));
}

// Tries the stored device first and registers a new one when there is none or the service no
// longer takes it. At most one registration is made per call: a refusal of the new device goes to
// the caller.
QCoro::Task<ClientConfig> ApiClient::ensureConfig(QString region)
{
    bool kicked = false;
    if (const auto stored = peerId()) {
        std::optional<ApiException> refusal;
        try {
            json cfg = co_await fetchConfig(*stored, region);
            co_return ClientConfig{std::move(cfg), false, false};
        } catch (const ApiException &error) {
            refusal = error;
        }
        // A message saying paused or limit reached counts as kicked; one saying the device does
        // not exist also leads to a new registration, but with kicked left false. Any other
        // refusal ends the call and keeps the stored id.
        if (containsWord(*refusal, "暂停") || containsWord(*refusal, "已达上限"))
            kicked = true;
        else if (!containsWord(*refusal, "设备不存在"))
            throw *refusal;
        // Without this, ensureDevice would find the refused id and return it again.
        clearPeerId();
    }

    const DeviceRegistration device = co_await ensureDevice();
    json cfg = co_await fetchConfig(device.peerId, region);
    co_return ClientConfig{std::move(cfg), kicked, device.kickedOld};
}

// Asks for the stored device's configuration just to see whether it is refused. The id is neither
// cleared nor replaced, so ensureConfig can still act on the same refusal.
QCoro::Task<std::optional<QString>> ApiClient::kickedReason()
{
    const auto stored = peerId();
    if (!stored)
        co_return std::nullopt;
    try {
        co_await fetchConfig(*stored);
    } catch (const ApiException &error) {
        // Tested first, so a message with both words counts as "session". An unreachable service
        // is an ApiException too, but its text has neither word and gives nullopt.
        if (containsWord(error, "已达上限"))
            co_return QStringLiteral("session");
        if (containsWord(error, "暂停"))
            co_return QStringLiteral("device");
        co_return std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
    co_return std::nullopt;
}
