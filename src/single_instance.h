#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// One client per user at a time: two would end each other's core and fight
// over the system proxy. The first start holds a lock file and listens on a
// per-user local socket; a later start finds the lock taken, asks the running
// client to bring its window to the front and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens. False when another client holds it; true
    // also when the lock cannot be made at all (an unwritable folder).
    bool claim();

    // For a start that lost the race: asks the running client to raise its
    // window; it may still be starting, so this tries for a while. False when
    // no client answered.
    bool askRunningToRaise(std::chrono::milliseconds patience = std::chrono::seconds(3));

    // The per-user name of the local socket, and the lock file beside it.
    static QString serverName();
    static QString lockFilePath();

signals:
    void raiseRequested();

private:
    void _accept();

    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};
