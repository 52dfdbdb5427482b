#include "engine/system_proxy_watcher.h"

#include "util/winutil.h"

#include <QCoreApplication>
#include <QProcess>

namespace {
// A helper that writes anything but short lines is not ours to believe;
// what it wrote is dropped.
constexpr qint64 MaxPending = 4096;
} // namespace

SystemProxyWatcher::SystemProxyWatcher(QObject *parent)
    : QObject(parent)
{
    _settle.setSingleShot(true);
    _settle.setInterval(SettleTime);
    connect(&_settle, &QTimer::timeout, this, &SystemProxyWatcher::changed);
}

SystemProxyWatcher::~SystemProxyWatcher()
{
    stop();
}

void SystemProxyWatcher::start()
{
    stop();
    _helper = std::make_unique<QProcess>();
    QProcess *helper = _helper.get();
    helper->setStandardErrorFile(QProcess::nullDevice());
    helper->setStandardInputFile(QProcess::nullDevice());
    connect(helper, &QProcess::readyReadStandardOutput, this, &SystemProxyWatcher::_read);
    helper->start(WinUtil::exe(), {QStringLiteral("--monitor"), QString::number(QCoreApplication::applicationPid())});
}

void SystemProxyWatcher::stop()
{
    _settle.stop();
    if (!_helper)
        return;
    // Not waited for beyond its end: it only ever waits itself.
    _helper->disconnect(this);
    _helper->kill();
    _helper->waitForFinished(1000);
    _helper.reset();
}

bool SystemProxyWatcher::running() const
{
    return _helper && _helper->state() != QProcess::NotRunning;
}

void SystemProxyWatcher::_read()
{
    bool any = false;
    while (_helper->canReadLine()) {
        if (_helper->readLine().trimmed() == "changed")
            any = true;
    }
    if (_helper->bytesAvailable() > MaxPending)
        _helper->readAll();
    if (any)
        _settle.start();
}
