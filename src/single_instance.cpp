#include "single_instance.h"

#include "util/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");

QString userName()
{
    QString name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty())
        name = qEnvironmentVariable("USER");
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("user") : name;
}

// A folder only this user writes to: the XDG runtime folder on Linux, the
// user's temporary folder on Windows.
QString privateFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
#endif
}

} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName()
{
#ifdef Q_OS_WIN
    // Named pipes share one namespace: the user's name keeps them apart.
    return QStringLiteral("BrivaneVPN") + platform::profileSuffix() + QLatin1Char('-') + userName();
#else
    // A full path is used as it is, inside the user's own runtime folder.
    return QDir(privateFolder()).filePath(QStringLiteral("brivane-vpn") + platform::profileSuffix() + QLatin1Char('-') + userName() + QStringLiteral(".socket"));
#endif
}

QString SingleInstance::lockFilePath()
{
    return QDir(privateFolder()).filePath(QStringLiteral("brivane-vpn") + platform::profileSuffix() + QLatin1Char('-') + userName() + QStringLiteral(".lock"));
}

bool SingleInstance::claim()
{
    _lock = std::make_unique<QLockFile>(lockFilePath());
    // Never stale by age; a lock whose process has gone is taken over.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        const bool held = _lock->error() == QLockFile::LockFailedError;
        _lock.reset();
        // A lock file that cannot be written at all guards nothing: better
        // an unguarded client than none.
        if (held)
            return false;
        return true;
    }
    // Holding the lock, any socket left at the name is a dead client's.
    QLocalServer::removeServer(serverName());
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    _server.listen(serverName()); // without it the guard still holds; raising just fails
    return true;
}

bool SingleInstance::askRunningToRaise(std::chrono::milliseconds patience)
{
    // Nothing else runs in this process yet: a short blocking exchange.
    const QDeadlineTimer deadline(patience);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(250)) {
            socket.write(RaiseRequest);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(500);
            return sent;
        }
        QThread::msleep(50);
    }
    return false;
}

void SingleInstance::_accept()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine(64) == RaiseRequest)
                    emit raiseRequested();
            }
            // A peer that talks without ending its lines is not one of ours.
            if (socket->bytesAvailable() > 64)
                socket->abort();
        });
    }
}
