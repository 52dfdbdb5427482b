#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class QProcess;

// Tells when the system proxy settings may have changed, whoever changed
// them, while it runs: the helper watches them (the Internet Settings key
// on Windows, the proxy settings' change signal on GNOME) and writes a line
// for each change. A burst of changes (a program writes the values one by
// one) comes as one changed(), once it has been quiet for SettleTime.
//
// It says only that something changed: what the values are now is for the
// caller to read. A helper that cannot be started or ends early leaves it
// quiet; nothing depends on it but the notice.
class SystemProxyWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds SettleTime{300};

    explicit SystemProxyWatcher(QObject *parent = nullptr);
    ~SystemProxyWatcher() override;

    // Starts watching (again); the helper ends by itself with this process.
    void start();
    void stop();
    bool running() const;

signals:
    void changed();

private:
    void _read();

    std::unique_ptr<QProcess> _helper;
    QTimer _settle;
};
