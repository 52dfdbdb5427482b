/*
 * Builds five local endpoints in one constructor, on ports the system picks, so a client can be
 * run against a refused, reset, untrusted, unanswering or non-HTTP host. A failed bind or listen
 * throws, so a constructed object has them all. The kernel itself turns away connections to the
 * refused port; the other hosts are served from the event loop of the thread that made them and do
 * nothing until it runs.
 */
#include "failing_hosts.h"

#include "dev_service.h"
#include "tls_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace devservice {
namespace {

// A QTcpServer that resets every connection it accepts: SO_LINGER {1, 0}
// and close, so the peer gets a RST instead of an orderly end.
class ResetServer : public QTcpServer {
public:
    ResetServer(int *counter, QObject *parent) : QTcpServer(parent), _counter(counter) {}

protected:
    // The descriptor belongs to this override, which makes no socket object for it, so it has to
    // be closed here.
    void incomingConnection(qintptr fd) override
    {
        ++*_counter;
        // Linger on with a timeout of zero makes close() discard the connection with a RST; a
        // plain close would normally send a FIN.
        const struct linger lg{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::close(int(fd));
    }

private:
    int *_counter;
};

void listenOrThrow(QTcpServer *server, const char *what)
{
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
        throw std::runtime_error(std::string("cannot listen for the ") + what + " host: "
                                 + server->errorString().toStdString());
}

QString local(quint16 port) { return QStringLiteral("localhost:%1").arg(port); }

} // namespace

FailingHosts::FailingHosts(const LocalCa &ca, QObject *parent) : QObject(parent)
{
    // Bound and never listening: a connection there is refused. The socket
    // holds the port for as long as the hosts live, so neither another
    // server nor an outgoing connection's own end can take it meanwhile.
    _refused = new QTcpSocket(this);
    if (!_refused->bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress))
        throw std::runtime_error("cannot hold a port for the refused host: " + _refused->errorString().toStdString());

    // The server counts through a pointer to _resets, so resetConnections() needs no knowledge of
    // the ResetServer type.
    _reset = new ResetServer(&_resets, this);
    listenOrThrow(_reset, "reset");

    _untrusted = new DevService(ca.untrustedConfiguration(), this);
    _untrusted->addAccount(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo"),
                           QStringLiteral("untrusted-token"), DevService::demoMeData());
    _untrusted->setNodes(DevService::demoNodes());
    if (!_untrusted->listen(0))
        throw std::runtime_error("cannot listen for the untrusted host");

    _silent = new QTcpServer(this);
    connect(_silent, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *s = _silent->nextPendingConnection()) {
            // Never read, never write: the peer waits for ever.
            _silentSockets.append(s);
            // Dropping the socket from the list when the peer leaves keeps silentConnections() a
            // count of open connections and leaves no dangling pointer for the destructor.
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                _silentSockets.removeAll(s);
                s->deleteLater();
            });
        }
    });
    listenOrThrow(_silent, "silent");

    _malformed = new TlsServer(
        ca.serverConfiguration(),
        [](QSslSocket *s, int) {
            auto answer = [s] {
                // readyRead can fire again while the connection closes; the property on the socket
                // limits it to one answer.
                if (s->property("answered").toBool())
                    return;
                s->setProperty("answered", true);
                s->readAll();
                s->write("this is not http\r\n\r\n");
                s->disconnectFromHost();
            };
            // The request may already be decrypted when the callback runs, and waiting for
            // readyRead alone could then wait for ever.
            if (s->bytesAvailable() > 0)
                answer();
            else
                QObject::connect(s, &QSslSocket::readyRead, s, answer);
        },
        this);
    listenOrThrow(_malformed, "malformed");
}

FailingHosts::~FailingHosts()
{
    // abort() emits disconnected, whose handler would change this list during the loop, so the
    // handler is cut off first. The sockets themselves are freed with their parent server.
    for (QTcpSocket *s : std::as_const(_silentSockets)) {
        s->disconnect(this);
        s->abort();
    }
    _malformed->dropAll();
}

QString FailingHosts::refusedHost() const { return QStringLiteral("127.0.0.1:%1").arg(_refused->localPort()); }
QString FailingHosts::resetHost() const { return QStringLiteral("127.0.0.1:%1").arg(_reset->serverPort()); }
QString FailingHosts::untrustedHost() const { return _untrusted->hostPort(); }
QString FailingHosts::silentHost() const { return QStringLiteral("127.0.0.1:%1").arg(_silent->serverPort()); }
QString FailingHosts::malformedHost() const { return local(_malformed->serverPort()); }
int FailingHosts::silentConnections() const { return int(_silentSockets.size()); }

} // namespace devservice
