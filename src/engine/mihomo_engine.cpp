#include "engine/mihomo_engine.h"
#include "engine/core_config_text.h"
#include "engine/proxy_probe.h"

#include "util/core_log.h"
#include "util/pause.h"
#include "util/platform.h"
#include "util/preferences.h"
#include "util/process_wait.h"
#include "util/proxy_journal.h"
#include "util/support_log.h"
#include "util/winutil.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

const QString ProxyEnableName = QStringLiteral("ProxyEnable");
const QString ProxyServerName = QStringLiteral("ProxyServer");
const QString ProxyOverrideName = QStringLiteral("ProxyOverride");

constexpr std::chrono::milliseconds EndLimit{5000};

// Writes one proxy value through the helper, deleting it when absent. A run
// that did not get through (one ended from outside, say) is tried once
// more; false when neither did.
QCoro::Task<bool> putValue(QString name, std::optional<QString> value, bool dword = false)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool written = false;
        if (value)
            written = co_await WinUtil::setInetValue(name, *value, dword);
        else
            written = co_await WinUtil::deleteInetValue(name);
        if (written)
            co_return true;
    }
    co_return false;
}

// A value as the helper reads it back: trimmed, an empty one as absent.
std::optional<QString> readBack(const std::optional<QString> &value)
{
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value->trimmed();
}

// Ends a process of ours and waits until it is gone.
QCoro::Task<> end(std::unique_ptr<QProcess> process)
{
    if (!process)
        co_return;
    process->kill();
    co_await waitUntilLeaves(*process, QProcess::Starting, EndLimit);
    if (process->state() == QProcess::Running) {
        process->kill();
        co_await waitUntilLeaves(*process, QProcess::Running, EndLimit);
    }
    // The process may have ended inside one of its own signals.
    process.release()->deleteLater();
}

// How a process of ours stands, for the support log.
QString howItStands(const QProcess &process)
{
    if (process.state() != QProcess::NotRunning)
        return QStringLiteral("still running");
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral("not started");
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("ended by a signal or a crash");
    return QStringLiteral("exited with code %1").arg(process.exitCode());
}

// A network manager that goes straight to its target, whatever the
// operating system's proxy settings say.
std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> directManager()
{
    auto manager = std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)>(
        new QNetworkAccessManager, [](QNetworkAccessManager *m) { m->deleteLater(); });
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    manager->setAutoDeleteReplies(false);
    return manager;
}

// Whether the secret reaches the core unchanged in "Authorization: Bearer
// <secret>": a control character (a line break above all) cannot be part of a
// header, and white space at either end is dropped by HTTP.
bool travelsInAHeader(const QString &secret)
{
    if (secret.isEmpty() || secret.front().isSpace() || secret.back().isSpace())
        return false;
    return std::none_of(secret.begin(), secret.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A YAML double-quoted scalar that a YAML parser reads back as exactly `text`:
// quote and backslash escaped, and every character that YAML does not take
// as it stands inside quotes (controls, the line and paragraph separators,
// the byte order mark, non-characters) written as a \u escape.
QString yamlQuoted(const QString &text)
{
    QString quoted = QStringLiteral("\"");
    for (const char32_t c : text.toUcs4()) {
        if (c == U'"' || c == U'\\') {
            quoted += QLatin1Char('\\');
            quoted += QChar(c);
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xFEFF
                   || c == 0xFFFE || c == 0xFFFF) {
            quoted += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        } else {
            quoted += QString::fromUcs4(&c, 1);
        }
    }
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace

MihomoEngine::Options MihomoEngine::Options::fromSettings()
{
    Options options;
    const Preferences preferences;
    if (const auto secret = preferences.text(QStringLiteral("ovrin_control_secret")); secret && !secret->isEmpty())
        options.controlSecret = *secret;
    if (const auto url = preferences.text(QStringLiteral("ovrin_probe_url")); url && !url->isEmpty())
        options.probeUrl = *url;
#ifdef BRIVANE_DEV_ENVIRONMENT
    if (const QString url = qEnvironmentVariable("BRIVANE_PROBE_URL"); !url.isEmpty())
        options.probeUrl = url;
#endif
    return options;
}

MihomoEngine::MihomoEngine()
    : MihomoEngine(Options::fromSettings())
{
}

MihomoEngine::MihomoEngine(Options options)
    : _options(std::move(options))
{
    // A secret that no control request can carry would only make every start
    // fail; the built-in one serves instead.
    if (!travelsInAHeader(_options.controlSecret))
        _options.controlSecret = Options().controlSecret;
    SupportLog::keepOut(_options.controlSecret);
}

MihomoEngine::~MihomoEngine()
{
    // Destroyed while connected: the client is going away without a
    // disconnect. A QProcess ends its child when it is deleted, so the running
    // watchdog is let go instead (its handle is left behind on purpose): it
    // sees this process end and puts the user's proxy back. The core ends here.
    QObject::disconnect(_coreEnded);
    if (_watchdog && _watchdog->state() != QProcess::NotRunning)
        (void)_watchdog.release();
}

QString MihomoEngine::_withApiSection(const QString &config) const
{
    // Quoted, so that the core reads exactly the secret, whatever YAML would
    // make of it bare (a comment, an alias, a flow collection, more keys).
    // The service's own control entries go: the core refuses a key defined
    // twice, and the control section must be ours alone.
    return QStringLiteral("external-controller: 127.0.0.1:%1\n").arg(ControlPort) + QStringLiteral("secret: ")
           + yamlQuoted(_options.controlSecret) + QLatin1Char('\n') + coreconfig::withoutControlEntries(config);
}

QCoro::Task<> MihomoEngine::start(QString config, std::function<bool()> wanted)
{
    _wanted = std::move(wanted);
    std::exception_ptr failure;
    try {
        co_await _startWindows(std::move(config));
    } catch (...) {
        failure = std::current_exception();
    }
    _wanted = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void MihomoEngine::_goOn() const
{
    if (_wanted && !_wanted())
        throw EngineStartCancelled();
}

QCoro::Task<> MihomoEngine::_startWindows(QString config)
{
    QElapsedTimer clock;
    clock.start();
    co_await stop();
    co_await WinUtil::killProcess();
    co_await pause(StartPause);
    _goOn();

    const QString folder = platform::applicationSupportFolder();
    const QString configPath = platform::filePath(folder, QStringLiteral("config.yaml"));
    // It holds the service's node credentials and the control secret.
    if (!platform::writePrivateFile(configPath, _withApiSection(config).toUtf8()))
        throw std::runtime_error("无法写入配置文件：" + configPath.toStdString());

    const QString corePath = _placeCore(folder);

    // The watchdog before the core: whatever ends the client from here on,
    // it ends the core, and puts the user's proxy back from the journal.
    _journal = ProxyJournal::defaultPath();
    co_await _startWatchdog();

    std::exception_ptr failure;
    try {
        _goOn();
        co_await _startCore(corePath, folder, configPath);
        SupportLog::write("engine", QStringLiteral("core started at %1 ms").arg(clock.elapsed()));
        if (!co_await _waitUntilReady()) {
            // The screen says only that the core did not start; why, the
            // core's own last lines tell support.
            _reportCore(QStringLiteral("the core did not answer on its control port within %1 attempts (%2)")
                            .arg(ReadinessAttempts)
                            .arg(_process ? howItStands(*_process) : QStringLiteral("gone")));
            throw EngineUnavailableException(QStringLiteral("mihomo 内核启动失败"));
        }
        SupportLog::write("engine", QStringLiteral("core answered at %1 ms").arg(clock.elapsed()));
        // The last chance to give up: from here on the proxy is switched,
        // and only a stop puts it back.
        _goOn();
        co_await _enableSystemProxy();
        SupportLog::write("engine", QStringLiteral("system proxy switched at %1 ms").arg(clock.elapsed()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await stop();
        std::rethrow_exception(failure);
    }
    _running = true;
    SupportLog::write("engine", QStringLiteral("up in %1 ms").arg(clock.elapsed()));
}

QString MihomoEngine::_placeCore(const QString &folder) const
{
    const QString name = platform::coreImageName();
    const QString corePath = platform::filePath(folder, name);
    if (QFileInfo::exists(corePath))
        return corePath;
    const QString besideProgram =
        platform::filePath(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()), name);
    if (!QFileInfo(besideProgram).isFile())
        throw EngineUnavailableException(QStringLiteral("未找到 %1（请放置到 %2）").arg(name, corePath));
    if (!QFile::copy(besideProgram, corePath))
        throw std::runtime_error("无法复制内核到 " + corePath.toStdString());
    QFile::setPermissions(corePath, QFile::permissions(corePath) | QFile::ExeOwner | QFile::ReadOwner);
    SupportLog::write("engine", QStringLiteral("core copied from beside the program"));
    return corePath;
}

QCoro::Task<> MihomoEngine::_startCore(QString corePath, QString folder, QString configPath)
{
    _process = std::make_unique<QProcess>();
    QProcess *core = _process.get();
    // The core's output goes to core.log as it comes, beside the support log.
    auto log = std::make_shared<CoreLog>(SupportLog::folder());
    _coreLog = log;
    core->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(core, &QProcess::readyReadStandardOutput, core,
                     [core, log] { log->append(core->readAllStandardOutput()); });
    QObject::connect(core, &QProcess::finished, core, [core, log] {
        log->append(core->readAllStandardOutput());
        log->finish();
    });
    // A core that ends while connected, not ended by a stop: the alive
    // check will find the connection lost; the log tells why.
    _coreEnded = QObject::connect(core, &QProcess::finished, core, [this, core] {
        if (_running && _process.get() == core)
            _reportCore(QStringLiteral("the core ended by itself while connected (%1)").arg(howItStands(*core)));
    });
    core->setStandardInputFile(QProcess::nullDevice());
    const QStringList arguments{QStringLiteral("-d"), folder, QStringLiteral("-f"), configPath};
    core->start(corePath, arguments);
    co_await waitUntilLeaves(*core, QProcess::Starting, EndLimit);
    if (core->error() == QProcess::FailedToStart)
        throw std::runtime_error("无法启动内核：" + core->errorString().toStdString());
}

void MihomoEngine::_reportCore(const QString &summary)
{
    if (!_coreLog) {
        SupportLog::write("engine", summary);
        return;
    }
    if (_process)
        _coreLog->append(_process->readAllStandardOutput());
    const QStringList lines = _coreLog->lastLines();
    SupportLog::write("engine", summary + (lines.isEmpty() ? QStringLiteral("; it wrote nothing")
                                                           : QStringLiteral("; its last lines:")));
    for (const QString &line : lines)
        SupportLog::write("core", line);
}

QCoro::Task<bool> MihomoEngine::_waitUntilReady()
{
    for (int attempt = 0; attempt < ReadinessAttempts; ++attempt) {
        co_await pause(ReadinessPause);
        _goOn();
        if (co_await _controlAnswers())
            co_return true;
    }
    co_return false;
}

QNetworkRequest MihomoEngine::controlRequest(const QString &path) const
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(ControlPort) + path));
    request.setRawHeader("Authorization", "Bearer " + _options.controlSecret.toUtf8());
    return request;
}

QCoro::Task<bool> MihomoEngine::_controlAnswers()
{
    auto manager = directManager();
    QNetworkReply *reply = manager->get(controlRequest(QStringLiteral("/version")));
    QTimer::singleShot(ReadinessRequestLimit, reply, [reply] { reply->abort(); });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

QCoro::Task<> MihomoEngine::_startWatchdog()
{
    try {
        _watchdog = co_await WinUtil::startWatchdog(QCoreApplication::applicationPid(), _journal);
    } catch (const std::exception &error) {
        // The client runs without a watchdog; a crash then leaves the
        // repair to the next start.
        _watchdog.reset();
        SupportLog::write("engine", QStringLiteral("running without a watchdog: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> MihomoEngine::stop()
{
    // The proxy back, then the core gone, and only then the watchdog: a
    // client ended part way through leaves the rest to it.
    const bool wasUp = _process || _watchdog || _proxyApplied;
    QElapsedTimer clock;
    clock.start();
    QObject::disconnect(_coreEnded);
    co_await _restoreSystemProxy();
    if (_process)
        co_await end(std::move(_process));
    co_await WinUtil::killProcess();
    _process.reset();
    if (_watchdog)
        co_await end(std::move(_watchdog));
    _running = false;
    if (wasUp)
        SupportLog::write("engine", QStringLiteral("stopped in %1 ms").arg(clock.elapsed()));
}

QCoro::Task<bool> MihomoEngine::checkAlive()
{
    if (!_running)
        co_return false;

    // A client of its own for this one probe, that only ever goes through the
    // core's local proxy. Connecting may take 4 seconds and opening the
    // request 6: the stricter limit holds until the request is out; then the
    // head has 6 seconds.
    const ProxyProbe::Result probe =
        co_await ProxyProbe::get(QUrl(_options.probeUrl), QStringLiteral("127.0.0.1"), ProxyPort,
                                 {std::min(ProbeConnectLimit, ProbeOpenLimit), ProbeResponseLimit});
    const bool alive = probe.status == 200 || probe.status == 204;
    // Only a failure is worth a line: a probe runs every few seconds.
    if (!alive)
        SupportLog::write("engine", probe.status != 0 ? QStringLiteral("probe answered with status %1").arg(probe.status)
                                                      : QStringLiteral("probe failed: ") + probe.error);
    co_return alive;
}

QCoro::Task<> MihomoEngine::_enableSystemProxy()
{
    // Only answers are saved: a helper run that did not finish says nothing
    // about the user's proxy, and taken for "absent" it would delete the
    // user's value on the restore. Nothing is switched then.
    const WinUtil::InetRead server = co_await WinUtil::readInetValue(ProxyServerName);
    const WinUtil::InetRead enable = co_await WinUtil::readInetValue(ProxyEnableName);
    const WinUtil::InetRead override = co_await WinUtil::readInetValue(ProxyOverrideName);
    if (!server.read || !enable.read || !override.read)
        throw std::runtime_error("无法读取系统代理设置");
    _savedProxyServer = server.value;
    _savedProxyEnable = enable.value;
    _savedProxyOverride = override.value;
    _journal = ProxyJournal::defaultPath();
    // On disk before the proxy is the core's: whatever ends the client from
    // here on, the user's own values can come back. Without it, a crash
    // leaves the plain repair, which switches the proxy off.
    if (!ProxyJournal(_journal).write({_savedProxyEnable, _savedProxyServer, _savedProxyOverride}))
        qWarning("brivane-vpn: could not keep the proxy journal %s", qPrintable(_journal));
    _proxyApplied = true;
    // The switch last: until it is on, a client ended part way leaves the
    // user's proxy switched as they had it, never their own server in the
    // manual mode. A value that cannot be written fails the start before
    // the switch, and the stop that follows puts the rest back.
    bool switched = co_await putValue(ProxyServerName, QString::fromLatin1(ProxyServer));
    if (switched)
        switched = co_await putValue(ProxyOverrideName, QString::fromLatin1(ProxyBypass));
    if (switched)
        switched = co_await putValue(ProxyEnableName, QStringLiteral("1"), true);
    if (!switched)
        throw std::runtime_error("无法设置系统代理");
    co_await WinUtil::broadcastProxyChange();
}

QCoro::Task<> MihomoEngine::_restoreSystemProxy()
{
    if (!_proxyApplied)
        co_return;
    // Only what is still the client's own goes back: a value the user or
    // another program set while connected is theirs now. Once the proxy no
    // longer points at the core (another server), its switch is theirs too.
    // A value that cannot be read counts as the client's: putting the
    // user's back is the safe side.
    const WinUtil::InetRead server = co_await WinUtil::readInetValue(ProxyServerName);
    const WinUtil::InetRead enable = co_await WinUtil::readInetValue(ProxyEnableName);
    const WinUtil::InetRead override = co_await WinUtil::readInetValue(ProxyOverrideName);
    const bool serverOurs = !server.read || readBack(server.value) == QString::fromLatin1(ProxyServer);
    const bool overrideOurs = !override.read || readBack(override.value) == QString::fromLatin1(ProxyBypass);
    const bool enableOurs = serverOurs && (!enable.read || readBack(enable.value) == QStringLiteral("1"));

    // ProxyEnable last, so that the proxy is switched as the user had it once
    // the rest is in place. When a text value cannot be written back, the
    // proxy is switched off instead, never left on towards a core about to
    // end, and the journal stays: the next start's repair or the logon
    // repair can still put the user's values back.
    const bool serverBack = !serverOurs || co_await putValue(ProxyServerName, _savedProxyServer);
    const bool overrideBack = !overrideOurs || co_await putValue(ProxyOverrideName, _savedProxyOverride);
    bool restored = serverBack && overrideBack;
    if (enableOurs) {
        const QString value = restored ? _savedProxyEnable.value_or(QStringLiteral("0")) : QStringLiteral("0");
        const bool enableBack = co_await putValue(ProxyEnableName, value, true);
        restored = restored && enableBack;
    }
    _proxyApplied = false;
    // Nothing of the client's is left once every value of its own is back.
    if (restored) {
        ProxyJournal(_journal).remove();
        SupportLog::write("engine", QStringLiteral("system proxy put back"));
    } else {
        qWarning("brivane-vpn: could not put the system proxy back; keeping %s", qPrintable(_journal));
    }
    co_await WinUtil::broadcastProxyChange();
}

QCoro::Task<std::optional<bool>> MihomoEngine::systemProxyPointsAtCore() const
{
    const WinUtil::InetRead server = co_await WinUtil::readInetValue(ProxyServerName);
    const WinUtil::InetRead enable = co_await WinUtil::readInetValue(ProxyEnableName);
    if (!server.read || !enable.read)
        co_return std::nullopt;
    co_return readBack(server.value) == QString::fromLatin1(ProxyServer)
        && readBack(enable.value) == QStringLiteral("1");
}

QCoro::Task<bool> MihomoEngine::reclaimSystemProxy()
{
    if (!_running || !_proxyApplied)
        co_return false;
    // As the start switches it: the switch last. The user's own values stay
    // in the journal and come back at the end of the connection.
    bool switched = co_await putValue(ProxyServerName, QString::fromLatin1(ProxyServer));
    if (switched)
        switched = co_await putValue(ProxyOverrideName, QString::fromLatin1(ProxyBypass));
    if (switched)
        switched = co_await putValue(ProxyEnableName, QStringLiteral("1"), true);
    co_await WinUtil::broadcastProxyChange();
    co_return switched;
}

QCoro::Task<> MihomoEngine::cleanupStaleProxy(QString journalPath)
{
    const ProxyJournal journal(journalPath.isNull() ? ProxyJournal::defaultPath() : journalPath);
    const std::optional<ProxyValues> saved = journal.read();
    if (!saved) {
        // Nothing known of the user's own: a proxy still pointing at the
        // core is switched off, the safe state; any other is left alone.
        if (co_await WinUtil::getInetValue(ProxyServerName) != QString::fromLatin1(ProxyServer))
            co_return;
        if (co_await WinUtil::getInetValue(ProxyEnableName) != QStringLiteral("1"))
            co_return;
        const bool off = co_await putValue(ProxyEnableName, QStringLiteral("0"), true);
        SupportLog::write("engine", off ? QStringLiteral("start-up repair: a proxy left pointing at the core switched off")
                                        : QStringLiteral("start-up repair: could not switch off a proxy left pointing at the core"));
        co_await WinUtil::broadcastProxyChange();
        co_return;
    }

    // The proxy is still the client's, whole or in part, while each value
    // is either the user's from the journal or the client's own: it ended
    // while switching, while connected or while restoring. A value that is
    // neither was set since, and the proxy is the user's again.
    struct Value {
        const QString &name;
        std::optional<QString> saved;
        QString own;
        std::optional<QString> now;
    };
    std::array<Value, 3> values{{
        {ProxyServerName, readBack(saved->server), QString::fromLatin1(ProxyServer), {}},
        {ProxyEnableName, readBack(saved->enable), QStringLiteral("1"), {}},
        {ProxyOverrideName, readBack(saved->override), QString::fromLatin1(ProxyBypass), {}},
    }};
    for (Value &value : values) {
        const WinUtil::InetRead read = co_await WinUtil::readInetValue(value.name);
        if (!read.read)
            co_return; // no answer, no judgement: the journal waits for the next repair
        value.now = readBack(read.value);
        if (value.now != value.saved && value.now != value.own) {
            journal.remove();
            SupportLog::write("engine", QStringLiteral("start-up repair: the proxy was changed since; journal dropped"));
            co_return;
        }
    }

    // As the helper's repair: the text values first, ProxyEnable last and
    // only when it is not the user's already (on GNOME, writing 0 over an
    // automatic mode that was never switched would select none). A text
    // value that cannot be written back leaves the proxy off instead, and
    // the journal stays.
    const bool serverBack = co_await putValue(ProxyServerName, saved->server);
    const bool overrideBack = co_await putValue(ProxyOverrideName, saved->override);
    bool restored = serverBack && overrideBack;
    const std::optional<QString> enable = restored ? values[1].saved : QStringLiteral("0");
    if (values[1].now != enable) {
        const bool enableBack = co_await putValue(ProxyEnableName, enable.value_or(QStringLiteral("0")), true);
        restored = restored && enableBack;
    }
    if (restored)
        journal.remove();
    SupportLog::write("engine", restored ? QStringLiteral("start-up repair: the user's proxy put back from the journal")
                                         : QStringLiteral("start-up repair: the user's proxy could not be put back; journal kept"));
    co_await WinUtil::broadcastProxyChange();
}
