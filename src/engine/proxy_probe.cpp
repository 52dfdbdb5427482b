#include "engine/proxy_probe.h"
#include "engine/http_response_reader.h"
#include "engine/socket_events.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <memory>

namespace {

// The request in the form a proxy takes it: the whole URL on the request
// line, and a connection that ends with the answer. Empty for a URL that is
// no plain-HTTP URL or that would not stay one line.
QByteArray requestHead(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return {};
    const QUrl bare = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    const QByteArray target = bare.toEncoded();
    const QByteArray host = bare.authority(QUrl::FullyEncoded).toLatin1(); // with its port, an IPv6 address in brackets
    for (const QByteArray &part : {target, host}) {
        if (part.contains(' ') || part.contains('\r') || part.contains('\n') || part.contains('\0'))
            return {};
    }
    return "GET " + target + " HTTP/1.1\r\nHost: " + host
           + "\r\nAccept: */*\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
}

} // namespace

QCoro::Task<ProxyProbe::Result> ProxyProbe::get(QUrl url, QString proxyHost, quint16 proxyPort, Limits limits)
{
    const QByteArray request = requestHead(url);
    if (request.isEmpty())
        co_return Result{0, QStringLiteral("not a plain-HTTP URL")};

    const std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy); // it is the proxy
    SocketEvents events(socket.get(), limits.open);
    socket->connectToHost(proxyHost, proxyPort);

    HttpResponseReader response;
    QByteArray body; // never looked at
    Result result;
    bool asked = false;
    while (result.status == 0 && result.error.isEmpty()) {
        co_await events.next();
        if (events.stalled) {
            result.error = asked ? QStringLiteral("no answer within %1 ms").arg(limits.head.count())
                                 : QStringLiteral("the proxy took longer than %1 ms").arg(limits.open.count());
            break;
        }
        if (!asked && socket->state() == QAbstractSocket::ConnectedState) {
            asked = true;
            socket->write(request);
            events.limit(limits.head);
        }
        while (socket->bytesAvailable() > 0 && result.status == 0) {
            const HttpResponseReader::State state = response.take(socket->read(4096), body);
            body.clear();
            result.status = response.status();
            if (result.status == 0 && state == HttpResponseReader::State::Done) {
                result.error = QStringLiteral("the answer is no HTTP response");
                break;
            }
        }
        if (result.status == 0 && result.error.isEmpty() && socket->state() == QAbstractSocket::UnconnectedState)
            result.error = socket->error() != QAbstractSocket::UnknownSocketError ? socket->errorString()
                                                                                  : QStringLiteral("connection closed");
    }
    socket->abort();
    co_return result;
}
