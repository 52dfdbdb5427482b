#pragma once

#include "api/api_exception.h"
#include "api/network_route.h"
#include "api/service_answers.h"
#include "util/preferences.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One complete HTTP response as the host sent it.
struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// The result of ensureConfig.
struct ClientConfig {
    nlohmann::json cfg;     // the configuration object; "yaml" is the core's text
    bool kicked = false;    // the stored device was refused and a new one registered
    bool kickedOld = false; // a registration made now pushed out an older device
};

// The client of the service's HTTP API. The service answers under a fixed,
// ordered list of hosts; the client stays on the host that last answered,
// moves on to the next one whenever a request cannot get through, and keeps
// that choice across program starts.
class ApiClient
{
public:
    struct Options {
        QStringList hosts = defaultHosts(); // "host" or "host:port", in failover order
        std::chrono::milliseconds attemptTimeout{5000}; // the whole exchange with one host
        QList<QSslCertificate> extraCaCertificates;    // trusted besides the system's
        NetworkRoute route = NetworkRoute::fromEnvironment();
        QString preferencesFile; // empty: the user's own preference store

        // The defaults, with the BRIVANE_API_HOSTS and BRIVANE_API_CA
        // overrides of development builds applied.
        static Options fromEnvironment();
    };

    static const QStringList &defaultHosts();
    static constexpr qint64 MaxResponseBytes = 8 * 1024 * 1024;
    static constexpr int MaxJsonDepth = answers::MaxJsonDepth;

    ApiClient();
    explicit ApiClient(Options options);
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    const QStringList &domains() const { return _options.hosts; }
    int domainIndex() const { return _domainIndex; }
    QString baseUrl() const;
    // A page of the service's website on the host in use: "https://", the
    // host (its port included when it has one) and path.
    QString websitePage(const QString &path) const;
    // The last two hosts are served only until this version of the client
    // is retired.
    bool isEndOfServiceHost() const;

    QCoro::Task<> loadToken();
    QCoro::Task<> clearStoredToken();
    void saveToken(const QString &token);
    QCoro::Task<> logout();
    bool hasToken() const { return _token.has_value(); }

    QCoro::Task<nlohmann::json> login(QString email, QString password);
    QCoro::Task<nlohmann::json> me();
    // The node list, each entry given to `entries` as it is read; the entries
    // count only once this returns (a failure after some were given raises).
    QCoro::Task<> fetchNodes(answers::ListEntries entries);

    std::optional<qint64> peerId() const;
    void setPeerId(qint64 id);
    void clearPeerId();
    QCoro::Task<DeviceRegistration> ensureDevice();
    QCoro::Task<nlohmann::json> fetchConfig(qint64 peerId, QString region = {});
    QCoro::Task<ClientConfig> ensureConfig(QString region);
    // "session", "device", or nullopt when the device is still accepted or
    // nothing can be told.
    QCoro::Task<std::optional<QString>> kickedReason();

    static constexpr auto TokenKey = "ovrin_token";
    static constexpr auto DomainIndexKey = "ovrin_domain_index";
    static constexpr auto PeerIdKey = "ovrin_peer_id";

private:
    friend class ApiClientTest;

    using Headers = QMap<QByteArray, QByteArray>;
    // Starts one HTTP request to the given base address ("https://host").
    using Request = std::function<QNetworkReply *(QNetworkAccessManager &, const QString &baseUrl)>;

    Headers _headers(bool auth = true) const;
    // `what` names the request in the support log: "GET /api/v1/me".
    QCoro::Task<HttpResponse> _send(Request request, QString what = {});
    QCoro::Task<> _moveNext();
    static const nlohmann::json &_check(const nlohmann::json &answer);

    // One endpoint call: _send, read the answer (a list's entries going to
    // `entries`, when given), _check.
    QCoro::Task<nlohmann::json> _call(QByteArray verb, QByteArray pathAndQuery, Headers headers,
                                      QByteArray body = {}, answers::ListEntries entries = {});
    Request _request(QByteArray verb, QByteArray pathAndQuery, Headers headers, QByteArray body) const;

    Options _options;
    Preferences _preferences;
    int _domainIndex = 0;
    std::optional<QString> _token;
    // Expires with the client: a request finishing later sees it gone.
    std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};
