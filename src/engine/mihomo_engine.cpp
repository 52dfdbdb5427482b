#include "engine/mihomo_engine.h"

#include "util/winutil.h"

namespace {
const QString ProxyEnableName = QStringLiteral("ProxyEnable");
const QString ProxyServerName = QStringLiteral("ProxyServer");
const QString ProxyOverrideName = QStringLiteral("ProxyOverride");
} // namespace

QCoro::Task<> MihomoEngine::_enableSystemProxy()
{
    _savedProxyServer = co_await WinUtil::getInetValue(ProxyServerName);
    _savedProxyEnable = co_await WinUtil::getInetValue(ProxyEnableName);
    _savedProxyOverride = co_await WinUtil::getInetValue(ProxyOverrideName);
    co_await WinUtil::setInetValue(ProxyEnableName, QStringLiteral("1"), true);
    co_await WinUtil::setInetValue(ProxyServerName, QString::fromLatin1(ProxyServer));
    co_await WinUtil::setInetValue(ProxyOverrideName, QString::fromLatin1(ProxyBypass));
    _proxyApplied = true;
    co_await WinUtil::broadcastProxyChange();
}

QCoro::Task<> MihomoEngine::_restoreSystemProxy()
{
    if (!_proxyApplied)
        co_return;
    if (_savedProxyServer)
        co_await WinUtil::setInetValue(ProxyServerName, *_savedProxyServer);
    else
        co_await WinUtil::deleteInetValue(ProxyServerName);
    co_await WinUtil::setInetValue(ProxyEnableName, _savedProxyEnable.value_or(QStringLiteral("0")), true);
    if (_savedProxyOverride)
        co_await WinUtil::setInetValue(ProxyOverrideName, *_savedProxyOverride);
    else
        co_await WinUtil::deleteInetValue(ProxyOverrideName);
    _proxyApplied = false;
    co_await WinUtil::broadcastProxyChange();
}

QCoro::Task<> MihomoEngine::cleanupStaleProxy()
{
    const auto server = co_await WinUtil::getInetValue(ProxyServerName);
    if (server != QString::fromLatin1(ProxyServer))
        co_return;
    const auto enabled = co_await WinUtil::getInetValue(ProxyEnableName);
    if (enabled != QStringLiteral("1"))
        co_return;
    co_await WinUtil::setInetValue(ProxyEnableName, QStringLiteral("0"), true);
    co_await WinUtil::broadcastProxyChange();
}
