#pragma once

#include "engine/engine.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CoreLog;
class QProcess;

// Runs the proxy core for the main screen: start() turns the service's
// configuration into a running, answering core with the user's system proxy
// pointed at it and a watchdog beside it; stop() undoes all of it.
//
// The watchdog is the first to start and the last to end: whatever ends the
// client in between, it ends the core and puts the user's proxy back.
class MihomoEngine
{
public:
    struct Options {
        // Shared with the core through config.yaml and sent with every
        // control request. One that a request header cannot carry exactly
        // (control characters, white space at either end) is replaced by the
        // default when the engine is made.
        QString controlSecret = QStringLiteral("torus-bings");
        // Fetched through the core to tell whether the internet is reachable;
        // a plain-HTTP address that answers 204.
        QString probeUrl = QStringLiteral("http://www.gstatic.com/generate_204");

        // The preference store's "ovrin_control_secret" and "ovrin_probe_url"
        // over the defaults, and BRIVANE_PROBE_URL in development builds.
        static Options fromSettings();
    };

    static constexpr int ControlPort = 9090;
    static constexpr int ProxyPort = 7890;
    // The core's local proxy address, where the system proxy points while
    // connected, and the hosts that bypass it.
    static constexpr auto ProxyServer = "127.0.0.1:7890";
    static constexpr auto ProxyBypass =
        "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
        "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;"
        "192.168.*;<local>";

    static constexpr std::chrono::milliseconds StartPause{300};
    static constexpr std::chrono::milliseconds ReadinessPause{200};
    static constexpr int ReadinessAttempts = 30;
    // One readiness request; a core that accepts and never answers must not
    // hold the start for ever.
    static constexpr std::chrono::milliseconds ReadinessRequestLimit{2000};
    static constexpr std::chrono::milliseconds ProbeConnectLimit{4000};
    static constexpr std::chrono::milliseconds ProbeOpenLimit{6000};
    static constexpr std::chrono::milliseconds ProbeResponseLimit{6000};

    MihomoEngine();
    explicit MihomoEngine(Options options);
    // An engine destroyed while its watchdog runs (the client ends without a
    // disconnect) ends the core but leaves the watchdog running: it repairs
    // the proxy once this process is gone.
    ~MihomoEngine();
    MihomoEngine(const MihomoEngine &) = delete;
    MihomoEngine &operator=(const MihomoEngine &) = delete;

    // Raises EngineUnavailableException when the core is missing or does not
    // come up; file and process failures, and a system proxy that cannot be
    // read or switched, reach the caller as they are. On every failure the
    // engine is left stopped and the user's proxy as it was.
    //
    // `wanted`, when given, is asked between the steps of the start, up to
    // the switch of the system proxy: once it says no, the start takes down
    // what it brought up and raises EngineStartCancelled.
    QCoro::Task<> start(QString config, std::function<bool()> wanted = {});
    QCoro::Task<> stop();
    // Whether the internet answers through the running core; never raises.
    QCoro::Task<bool> checkAlive();

    // Repairs a system proxy that an earlier run left as its own: with a
    // sound proxy journal (by default the current profile's) it puts the
    // user's values back while every value is either the user's from the
    // journal or the client's own (the client ended while switching, while
    // connected or while restoring), and drops the journal once a value is
    // neither (the proxy was changed since). Without one, a proxy still
    // pointing at the core is switched off.
    static QCoro::Task<> cleanupStaleProxy(QString journalPath = QString());

    // Whether the system proxy still points at the core (its server, switched
    // on); nullopt when it cannot be read.
    QCoro::Task<std::optional<bool>> systemProxyPointsAtCore() const;
    // Points the system proxy at the running core again after someone else
    // changed it; false when it is not running or a value cannot be written.
    QCoro::Task<bool> reclaimSystemProxy();

    bool isRunning() const { return _running; }
    bool proxyApplied() const { return _proxyApplied; }

    // A request to the core's control interface ("/version", "/traffic"),
    // carrying the control secret as every control request does.
    QNetworkRequest controlRequest(const QString &path) const;

    // The content of config.yaml: the control section, then the service's text.
    QString _withApiSection(const QString &config) const;

private:
    friend class MihomoEngineTest;

    QCoro::Task<> _startWindows(QString config);
    // Raises EngineStartCancelled once the start under way is no longer wanted.
    void _goOn() const;
    QString _placeCore(const QString &folder) const;
    QCoro::Task<> _startCore(QString corePath, QString folder, QString configPath);
    // Writes the summary and the core's last lines to the support log.
    void _reportCore(const QString &summary);
    QCoro::Task<bool> _waitUntilReady();
    QCoro::Task<bool> _controlAnswers();
    QCoro::Task<> _startWatchdog();

    // Saves the user's three proxy values, then points the proxy at the core.
    // Raises, with nothing switched, when a value cannot be read; raises when
    // the proxy cannot be switched (a stop then puts it back).
    QCoro::Task<> _enableSystemProxy();
    // Writes the saved values back where the values are still the client's
    // own; does nothing unless _enableSystemProxy ran. The journal stays when
    // a value could not be written back.
    QCoro::Task<> _restoreSystemProxy();

    Options _options;
    std::function<bool()> _wanted; // the start under way's, while it runs
    std::unique_ptr<QProcess> _process;
    // The output of the core started last; shared with the reader of its
    // output, which may outlive _process by a turn of the event loop.
    std::shared_ptr<CoreLog> _coreLog;
    QMetaObject::Connection _coreEnded; // tells of a core that ends by itself
    std::unique_ptr<QProcess> _watchdog;
    bool _running = false;
    bool _proxyApplied = false;
    QString _journal; // the proxy journal's path while the proxy is ours
    std::optional<QString> _savedProxyServer;
    std::optional<QString> _savedProxyEnable;
    std::optional<QString> _savedProxyOverride;
};
