#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user's own system proxy, as it was before the client pointed it at
// the core: each value absent when it was not set.
struct ProxyValues {
    std::optional<QString> enable;   // ProxyEnable
    std::optional<QString> server;   // ProxyServer
    std::optional<QString> override; // ProxyOverride

    friend bool operator==(const ProxyValues &, const ProxyValues &) = default;
};

// A small file that keeps the user's proxy values while the client's own
// are in place, so that whatever ends the client, the helper's watch mode,
// its logon repair and the next start put the user's proxy back rather
// than merely switching the proxy off. It is written (atomically, on disk)
// before the proxy is switched and removed after a clean restore; one that
// is damaged or was written by another user is ignored. The helper reads
// the same format (helper/README.md).
class ProxyJournal
{
public:
    // In the application-support folder, "proxy-journal".
    explicit ProxyJournal(QString path);
    // The journal of the current profile; empty when the application-support
    // folder cannot be found.
    static QString defaultPath();

    const QString &path() const { return _path; }

    // False when it could not be written; nothing half-written stays.
    bool write(const ProxyValues &values) const;
    // nullopt when there is none, or it is damaged or another user's.
    std::optional<ProxyValues> read() const;
    void remove() const;

    static constexpr qint64 MaxSize = 65536;
    static QByteArray encode(const ProxyValues &values, const QString &user);
    static std::optional<ProxyValues> decode(const QByteArray &content, const QString &user);
    // The login name of the user the program runs as.
    static QString currentUser();

private:
    QString _path;
};
