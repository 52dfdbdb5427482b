#pragma once

#include "engine/engine.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Runs the proxy core for the main screen and points the user's system proxy
// at it; stop() puts everything back.
class MihomoEngine
{
public:
    MihomoEngine() = default;
    MihomoEngine(const MihomoEngine &) = delete;
    MihomoEngine &operator=(const MihomoEngine &) = delete;

    // The core's local proxy address, where the system proxy points while
    // connected, and the hosts that bypass it.
    static constexpr auto ProxyServer = "127.0.0.1:7890";
    static constexpr auto ProxyBypass =
        "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
        "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;"
        "192.168.*;<local>";

    // Turns off a system proxy that an earlier run left pointing at the core.
    static QCoro::Task<> cleanupStaleProxy();

    bool proxyApplied() const { return _proxyApplied; }

private:
    friend class MihomoEngineTest;

    // Saves the user's three proxy values, then points the proxy at the core.
    QCoro::Task<> _enableSystemProxy();
    // Writes the saved values back; does nothing unless _enableSystemProxy ran.
    QCoro::Task<> _restoreSystemProxy();

    bool _proxyApplied = false;
    std::optional<QString> _savedProxyServer;
    std::optional<QString> _savedProxyEnable;
    std::optional<QString> _savedProxyOverride;
};
