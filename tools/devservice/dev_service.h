#pragma once

#include "local_ca.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QSslSocket;

namespace devservice {

class TlsServer;

struct RecordedRequest {
    int connection = 0;  // serial number of the TCP connection that carried it (1, 2, ...)
    QByteArray method;   // "GET"
    QByteArray target;   // raw request target as sent
    QByteArray path;     // target before '?'
    QByteArray query;    // raw text after '?', not decoded ("" when none)
    QList<QPair<QByteArray, QByteArray>> headers; // in order, as sent
    QByteArray header(QByteArrayView name) const; // case-insensitive, "" when missing
    bool hasHeader(QByteArrayView name) const;
    QByteArray body;
};

struct CannedReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers{}; // sent after Content-Type ("Location", ...)
};

// A local stand-in for the Brivane service API over HTTPS (HTTP/1.1, keep-alive).
// Runs on the caller's event loop; nothing in it blocks.
class DevService : public QObject {
    Q_OBJECT
public:
    explicit DevService(const LocalCa &ca, QObject *parent = nullptr);
    // Serves with the given TLS configuration (e.g. LocalCa::untrustedConfiguration()).
    explicit DevService(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~DevService() override;

    bool listen(quint16 port = 0); // 127.0.0.1 only
    quint16 port() const;
    QString hostPort() const;      // "localhost:<port>"
    void close();                  // stops listening and drops every open connection

    const QList<RecordedRequest> &requests() const;
    void clearRequests();
    int connectionCount() const;   // TCP connections accepted so far

    // Account model.
    void addAccount(const QString &email, const QString &password, const QString &token, nlohmann::json meData);
    void setMeData(const QString &email, nlohmann::json meData);
    void setNodes(nlohmann::json nodesArray);
    void setConfigYaml(const QString &yaml);
    void setKickedOldOnRegister(bool);    // while set, registrations answer "kickedOld": true
    void setNextDeviceId(qint64);
    void addDevice(qint64 peerId);        // a device known without a registration
    bool hasDevice(qint64 peerId) const;
    QList<qint64> devices() const;        // in registration order
    void refuseDevice(qint64 peerId, const QString &message); // config requests for that id are refused
    void acceptDevice(qint64 peerId);     // undoes refuseDevice

    // Overrides.
    void setReply(const QByteArray &method, const QByteArray &path, CannedReply reply);
    void clearReplies();
    void setHandler(std::function<std::optional<CannedReply>(const RecordedRequest &)> handler);
    void setTrickle(int intervalMs); // 0 = off; otherwise the body goes out one byte per interval
    void setResponseDelay(int ms);   // wait before answering

    static QString defaultConfigYaml();
    static nlohmann::json demoMeData();
    static nlohmann::json demoNodes();
    // `count` real nodes with made-up figures, for long lists.
    static nlohmann::json manyNodes(int count);

signals:
    void requestRecorded(int index); // index into requests()

private:
    struct Account {
        QString email;
        QString password;
        QString token;
        nlohmann::json me;
    };
    class Connection;
    friend class Connection;

    void _accept(QSslSocket *socket, int serial);
    CannedReply _answer(const RecordedRequest &req);
    CannedReply _route(const RecordedRequest &req);
    const Account *_authorised(const RecordedRequest &req) const;

    TlsServer *_server;
    int _connections = 0;
    QList<RecordedRequest> _requests;
    QList<Account> _accounts;
    nlohmann::json _nodes = nlohmann::json::array();
    QString _yaml;
    bool _kickedOld = false;
    qint64 _nextDeviceId = 1001;
    QList<qint64> _devices;
    QHash<qint64, QString> _refused;
    QHash<QByteArray, CannedReply> _replies; // key "METHOD path"
    std::function<std::optional<CannedReply>(const RecordedRequest &)> _handler;
    int _trickleMs = 0;
    int _delayMs = 0;
};

// Serialises a JSON value as UTF-8 (invalid UTF-8 in strings is replaced, never thrown).
QByteArray toJsonBytes(const nlohmann::json &value);
// A service envelope {"code","message","data"}.
CannedReply envelope(int status, int code, const QString &message, nlohmann::json data = nullptr);

} // namespace devservice
