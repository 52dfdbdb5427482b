/*
 * Decides for each API request whether it goes straight to the host or through a proxy.
 * Environment settings are parsed once into a proxy and a list of exceptions; applyTo then hands a
 * copy of the route to a network manager, whose queries end in proxyFor. Settings that cannot be
 * used are dropped without an error, which for the proxy itself means direct connections.
 */
#include "api/network_route.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QUrl>

namespace {

// Owns a copy of the route, so it does not depend on the lifetime of the NetworkRoute it was made
// from.
class RouteProxyFactory final : public QNetworkProxyFactory
{
public:
    explicit RouteProxyFactory(NetworkRoute route) : _route(std::move(route)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        // The list has a single entry, so Qt has no second choice: when the proxy fails, the
        // request fails and does not fall back to a direct connection.
        return {_route.proxyFor(query.peerHostName(), query.peerPort())};
    }

private:
    NetworkRoute _route;
};

QString environment(const char *lower, const char *upper)
{
    // A variable set to an empty string counts as unset, so https_proxy="" still lets HTTPS_PROXY
    // apply.
    const QString value = qEnvironmentVariable(lower);
    return value.isEmpty() ? qEnvironmentVariable(upper) : value;
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    // Only literal addresses are recognised here. Any other name gives a null address and false,
    // without a lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

NetworkRoute NetworkRoute::fromEnvironment()
{
    return fromSettings(environment("https_proxy", "HTTPS_PROXY"),
                        environment("no_proxy", "NO_PROXY"));
}

NetworkRoute NetworkRoute::fromSettings(const QString &proxyUrl, const QString &noProxy)
{
    NetworkRoute route;

    const QString trimmed = proxyUrl.trimmed();
    if (!trimmed.isEmpty()) {
        // A bare "proxy:3128" gets a scheme first, since the scheme selects the proxy type below.
        const QUrl url = QUrl::fromUserInput(trimmed.contains(QLatin1String("://"))
                                                 ? trimmed
                                                 : QLatin1String("http://") + trimmed);
        const QString scheme = url.scheme().toLower();
        QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
        // Used when the URL names no port: 80 for http, 1080 for the socks schemes.
        int defaultPort = 80;
        if (scheme == QLatin1String("http")) {
            type = QNetworkProxy::HttpProxy;
        } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
            type = QNetworkProxy::Socks5Proxy;
            defaultPort = 1080;
        }
        // An https:// proxy (TLS to the proxy itself) is beyond Qt: go direct.
        if (type != QNetworkProxy::NoProxy && url.isValid() && !url.host().isEmpty()) {
            // User name and password are stored decoded, so a "%40" in the URL reaches the proxy
            // as "@".
            route._proxy = QNetworkProxy(type, url.host(), quint16(url.port(defaultPort)),
                                         url.userName(QUrl::FullyDecoded),
                                         url.password(QUrl::FullyDecoded));
        }
    }

    for (QString entry : noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty())
            continue;
        Exception exception;
        // Matches any host but does not end the parsing; later entries are still added.
        if (entry == QLatin1String("*")) {
            exception.kind = Exception::Everything;
            route._exceptions.append(exception);
            continue;
        }
        // Must come before the port handling, because an IPv6 subnet has colons of its own.
        if (entry.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (subnet.first.isNull())
                continue;
            exception.kind = Exception::Subnet;
            exception.address = subnet.first;
            exception.prefixLength = subnet.second;
            route._exceptions.append(exception);
            continue;
        }
        // host, host:port, [v6]:port, v6
        QString host = entry;
        // For "[::1]:8443" the bracket closes at index 4, which leaves ":8443" as the rest and
        // "::1" as the host.
        if (host.startsWith(QLatin1Char('['))) {
            const qsizetype close = host.indexOf(QLatin1Char(']'));
            if (close < 0)
                continue;
            const QString rest = host.mid(close + 1);
            host = host.mid(1, close - 1);
            if (rest.startsWith(QLatin1Char(':')))
                exception.port = rest.mid(1).toInt();
        } else if (host.count(QLatin1Char(':')) == 1) {
            // Exactly one colon means host:port. A bare IPv6 address has at least two and is left
            // whole.
            const qsizetype colon = host.indexOf(QLatin1Char(':'));
            bool ok = false;
            const int port = host.mid(colon + 1).toInt(&ok);
            if (!ok)
                continue;
            exception.port = port;
            host = host.left(colon);
        }
        const QHostAddress address(host);
        if (!address.isNull()) {
            exception.kind = Exception::Address;
            exception.address = address;
        } else {
            // ".example.com" and "*.example.com" both become "example.com", which covers the name
            // itself and its subdomains. An entry such as "*:443" has nothing left and is dropped.
            while (host.startsWith(QLatin1Char('.')) || host.startsWith(QLatin1Char('*')))
                host.remove(0, 1);
            if (host.isEmpty())
                continue;
            exception.kind = Exception::Domain;
            exception.domain = host;
        }
        route._exceptions.append(exception);
    }
    return route;
}

bool NetworkRoute::_isException(const QString &rawHost, int port) const
{
    const QString host = rawHost.toLower();
    // Null for a host name, which rules out the Address and Subnet kinds: names are not resolved
    // to be compared with them.
    const QHostAddress address(host);
    for (const Exception &exception : _exceptions) {
        // An entry without a port has -1 here and applies to any port.
        if (exception.port >= 0 && exception.port != port)
            continue;
        switch (exception.kind) {
        case Exception::Everything:
            return true;
        case Exception::Domain:
            // The character before the suffix must be a dot: "api.example.com" has one at 15 - 11
            // - 1 = 3 and matches, "myexample.com" has "y" at index 1 and does not. Testing
            // equality first keeps that index from becoming -1.
            if (host == exception.domain
                || (host.endsWith(exception.domain)
                    && host.at(host.size() - exception.domain.size() - 1) == QLatin1Char('.')))
                return true;
            break;
        case Exception::Address:
            if (!address.isNull() && address.isEqual(exception.address))
                return true;
            break;
        case Exception::Subnet:
            if (!address.isNull() && address.isInSubnet(exception.address, exception.prefixLength))
                return true;
            break;
        }
    }
    return false;
}

QNetworkProxy NetworkRoute::proxyFor(const QString &host, int port) const
{
    // Loopback hosts go direct whatever the exceptions say, so a local service is not sought
    // through the proxy.
    if (!hasProxy() || isLoopback(host) || _isException(host, port))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return _proxy;
}

void NetworkRoute::applyTo(QNetworkAccessManager &manager) const
{
    // The manager takes ownership of the factory and deletes it. Since _send makes a new manager
    // for each attempt, it calls this each time.
    manager.setProxyFactory(new RouteProxyFactory(*this));
}
