#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QString>

class QNetworkAccessManager;

// Where API requests go: straight to the host, or through a proxy named for
// HTTPS in the process environment. The operating system's proxy settings are
// never consulted, since the client points them at itself while connected.
class NetworkRoute
{
public:
    NetworkRoute() = default;

    // https_proxy / HTTPS_PROXY and no_proxy / NO_PROXY (the lower-case
    // spelling wins when both are set).
    static NetworkRoute fromEnvironment();
    // proxyUrl: "http://[user:pass@]host[:port]", "socks5://..." or a bare
    // "host:port"; noProxy: the comma-separated exceptions.
    static NetworkRoute fromSettings(const QString &proxyUrl, const QString &noProxy);

    QNetworkProxy proxyFor(const QString &host, int port) const;
    bool hasProxy() const { return _proxy.type() != QNetworkProxy::NoProxy; }

    // Makes the manager ask this route for every request it sends.
    void applyTo(QNetworkAccessManager &manager) const;

private:
    struct Exception {
        enum Kind { Everything, Domain, Address, Subnet } kind = Domain;
        QString domain;           // lower case, without a leading dot
        QHostAddress address;     // Address and Subnet
        int prefixLength = -1;    // Subnet
        int port = -1;            // -1: any port
    };
    bool _isException(const QString &host, int port) const;

    QNetworkProxy _proxy{QNetworkProxy::NoProxy};
    QList<Exception> _exceptions;
};
