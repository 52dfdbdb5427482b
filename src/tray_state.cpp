/*
 * Turns the main screen's state into what the tray shows, and the tray's menu clicks into
 * requests. The page given to setPage() is the source: its signals are passed on as changed() or
 * toolTipChanged(), and the getters then compute icon, tooltip and toggle entry afresh from it.
 * Only availability and the two launch choices are stored here. Connect, show and quit leave as
 * signals, while the launch choices and the log folder are handled directly.
 */
#include "tray_state.h"

#include "launch_options.h"
#include "pages/main_page.h"
#include "startup.h"
#include "util/preferences.h"
#include "util/support_log.h"
#include "util/url_opener.h"

#include <QDir>
#include <QWindow>

#ifdef BRIVANE_HAS_DBUS
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

namespace {

const QString ProgramName = QStringLiteral("Brivane VPN");

} // namespace

TrayState::TrayState(QObject *parent)
    : QObject(parent)
{
    // Lets the tooltip follow state changes, while traffic updates emit toolTipChanged() alone and
    // leave the icon and menu untouched.
    connect(this, &TrayState::changed, this, &TrayState::toolTipChanged);
}

// A minimised window still counts as visible to Qt, hence the second test. A null window is
// unseen.
bool TrayState::windowSeen(const QWindow *window)
{
    return window && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized);
}

void TrayState::setWindow(QWindow *window)
{
    _window = window;
}

QCoro::Task<bool> TrayState::desktopHasTray()
{
#if defined(Q_OS_WIN)
    co_return true;
#elif defined(BRIVANE_HAS_DBUS)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    // The wait is limited to 2000 ms. The finished check comes first because awaiting a signal
    // that has already fired would never resume.
    QDBusPendingCallWatcher watcher(bus.asyncCall(get, 2000));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    // An error reply, such as when no watcher runs on the bus or the time is up, is not valid and
    // counts as no tray.
    const QDBusPendingReply<QDBusVariant> reply = watcher;
    co_return reply.isValid() && reply.value().variant().toBool();
#else
    co_return false;
#endif
}

void TrayState::setPage(MainPageState *page)
{
    // Drops every connection from the old page, so that it can't drive the tray any more and
    // setting the same page again doesn't double the signals.
    if (_page)
        disconnect(_page, nullptr, this, nullptr);
    _page = page;
    if (_page) {
        connect(_page, &MainPageState::connectionChanged, this, &TrayState::changed);
        connect(_page, &MainPageState::trafficChanged, this, &TrayState::toolTipChanged);
        connect(_page, &MainPageState::connectionNotice, this, &TrayState::_notice);
    }
    // Also sent for a null page, so that the views fall back to the signed-out state.
    emit changed();
}

void TrayState::setAvailable(bool available)
{
    if (available == _available)
        return;
    _available = available;
    emit availableChanged();
}

TrayState::Status TrayState::status() const
{
    // Connecting is tested before connected, so it wins if the page reports both.
    if (!_page)
        return Status::Idle;
    if (_page->connecting())
        return Status::Connecting;
    return _page->connected() ? Status::Connected : Status::Idle;
}

QString TrayState::iconSource() const
{
    // The last part of each URL is the state name that TrayIconProvider::draw() compares.
    switch (status()) {
    case Status::Connecting:
        return QStringLiteral("image://tray/connecting");
    case Status::Connected:
        return QStringLiteral("image://tray/connected");
    case Status::Idle:
        break;
    }
    return QStringLiteral("image://tray/idle");
}

QString TrayState::toolTip() const
{
    if (!_page)
        return ProgramName + QStringLiteral(" · 未登录");
    // While connected: "Brivane VPN · 已连接 01:23:45 · ↑ 12.4 KB/s  ↓ 1.2 MB/s",
    // the traffic once it is known.
    QString tip = ProgramName + QStringLiteral(" · ") + _page->statusText();
    // Empty parts are left out together with their separators, so an idle tooltip is just the name
    // and the status text.
    if (const QString time = _page->connectedTime(); !time.isEmpty())
        tip += QLatin1Char(' ') + time;
    if (const QString rates = _page->trafficRates(); !rates.isEmpty())
        tip += QStringLiteral(" · ") + rates;
    return tip;
}

bool TrayState::toggleVisible() const
{
    return _page != nullptr;
}

bool TrayState::toggleEnabled() const
{
    return _page && !_page->connecting();
}

QString TrayState::toggleText() const
{
    return _page ? _page->toggleCaption() : QStringLiteral("连接");
}

void TrayState::toggle()
{
    // A click that arrives after sign-out is dropped.
    if (_page)
        emit toggleRequested();
}

void TrayState::showWindow()
{
    emit showWindowRequested();
}

void TrayState::quit()
{
    emit quitRequested();
}

void TrayState::loadLaunchSettings()
{
    _startWithComputer = startup::startsWithComputer();
    _connectOnStart = ConnectOnStart::fromPreferences().option;
    emit launchSettingsChanged();
}

void TrayState::setStartWithComputer(bool on)
{
    // Keeps what the call reports back, not what was asked for.
    _startWithComputer = startup::setStartWithComputer(on);
    emit launchSettingsChanged();
}

void TrayState::setConnectOnStart(bool on)
{
    try {
        // Stored first: if this throws, the assignment is skipped and the old choice stays. The
        // signal below is sent even then, so that a menu entry that has already flipped its mark
        // reads the real value again.
        ConnectOnStart::setOption(on);
        _connectOnStart = on;
    } catch (const PreferencesError &error) {
        qWarning("brivane-vpn: %s", error.what());
    }
    emit launchSettingsChanged();
}

void TrayState::toggleStartWithComputer()
{
    // Turns over the cached value, which is false until loadLaunchSettings() has run; a toggle
    // before that would always switch the choice on.
    setStartWithComputer(!_startWithComputer);
}

void TrayState::toggleConnectOnStart()
{
    setConnectOnStart(!_connectOnStart);
}

void TrayState::openLogFolder()
{
    // Nobody waits for it; a folder that cannot be opened says so in the log.
    _openLogFolder();
}

// Static, so nothing of the TrayState is touched after the wait and the object may be gone by
// then.
QCoro::Task<bool> TrayState::_openLogFolder()
{
    const QString folder = SupportLog::folder();
    // The folder as a path: the shell and xdg-open both open it as it is.
    const bool opened = !folder.isEmpty() && co_await UrlOpener::tryOpen(QDir::toNativeSeparators(folder));
    if (!opened)
        SupportLog::write("tray", QStringLiteral("the log folder could not be opened"));
    co_return opened;
}

void TrayState::_notice(const QString &text)
{
    // With no window set, or one already destroyed, the notice is sent.
    if (windowSeen(_window))
        return;
    emit notify(ProgramName, text);
}
