#pragma once

// Shared by the benchmarks that run the engine or the whole client: the page
// the connectivity probe asks for, and the real helper and the stand-in core
// where the client looks for them.

#include "util/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

namespace bench {

// The probe's target on 127.0.0.1: answers every request with 204 and
// counts them.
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
                    socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(serverPort()); }
    int requests = 0;
};

// Private XDG folders and desktop settings in a key file of a temporary
// folder's own, the stand-in core in the application-support folder and the
// real helper (Linux backend) next to this program, where WinUtil looks
// first. The helper's copy is removed again with the object.
class HelperAndCore
{
public:
    // `program` names the benchmark in the message when something is missing.
    explicit HelperAndCore(const char *program)
    {
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_STATE_HOME", _dir.filePath(QStringLiteral("state")).toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        QCoreApplication::setOrganizationName(QStringLiteral("Brivane"));
        QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN"));

        const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
        const QString helper = bin + QStringLiteral("watchdog");
        const QString core = platform::filePath(platform::applicationSupportFolder(), platform::coreImageName());
        const QString besideUs = QCoreApplication::applicationDirPath() + QStringLiteral("/watchdog");
        QFile::remove(besideUs);
        if (_dir.isValid() && QFile::exists(helper) && QFile::copy(bin + QStringLiteral("standin-core"), core)
            && QFile::copy(helper, besideUs))
            _helperCopy = besideUs;
        else
            std::fprintf(stderr, "%s: build the helper and the stand-in core first\n", program);
    }
    ~HelperAndCore()
    {
        if (ready())
            QFile::remove(_helperCopy);
    }
    HelperAndCore(const HelperAndCore &) = delete;
    HelperAndCore &operator=(const HelperAndCore &) = delete;

    bool ready() const { return !_helperCopy.isEmpty(); }
    // A file in the private folder.
    QString filePath(const QString &name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir;
    QString _helperCopy;
};

} // namespace bench
