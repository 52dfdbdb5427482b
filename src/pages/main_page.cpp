#include "pages/main_page.h"

#include "api/api_client.h"
#include "util/url_opener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

namespace {

const QString ManualVisitText = QStringLiteral("无法自动打开浏览器，官网地址已复制");
const QString InviteCopiedText = QStringLiteral("邀请链接已复制，发给好友注册即可");

// Puts text on the system clipboard; a program without one (no graphical
// session of its own) has nowhere to put it.
void setClipboardText(const QString &text)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(text);
}

} // namespace

MainPageState::MainPageState(ApiClient &client, Connection &connection, Options options, QObject *parent)
    : QObject(parent)
    , _client(client)
    , _notices(options.trialNoticeDuration)
    , _nodes(client, _notices, options.preferencesFile)
    , _account(client, _nodes, _notices, options.statusPeriod)
    , _control(client, connection, _account, _nodes, _notices, options.alivePeriod)
    , _traffic(connection, _control, options.trafficUrl)
{
    connect(&_control, &ConnectionControl::changed, this, &MainPageState::connectionChanged);
    connect(&_traffic, &LiveTraffic::changed, this, &MainPageState::trafficChanged);
    connect(&_control, &ConnectionControl::errorChanged, this, &MainPageState::errorChanged);
    connect(&_control, &ConnectionControl::ended, this, &MainPageState::connectionEnded);
    connect(&_account, &AccountState::changed, this, &MainPageState::accountChanged);
    connect(&_nodes, &NodeChoice::nodeChanged, this, &MainPageState::nodeChanged);
    connect(&_nodes, &NodeChoice::nodesChanged, this, &MainPageState::nodesChanged);
    connect(&_nodes, &NodeChoice::loadingChanged, this, &MainPageState::nodesLoadingChanged);
    connect(&_nodes, &NodeChoice::pickerChanged, this, &MainPageState::nodePickerChanged);
    connect(&_notices, &Notices::announcementChanged, this, &MainPageState::noticeChanged);
    connect(&_notices, &Notices::trialChanged, this, &MainPageState::trialNoticeChanged);
    connect(&_notices, &Notices::snackBarChanged, this, &MainPageState::snackBarChanged);
    connect(&_notices, &Notices::connectionNotice, this, &MainPageState::connectionNotice);
}

MainPageState::~MainPageState() = default;

QString MainPageState::statusText() const
{
    if (connecting())
        return QStringLiteral("连接中…");
    return connected() ? QStringLiteral("已连接") : QStringLiteral("未连接");
}

QString MainPageState::toggleCaption() const
{
    return connected() ? QStringLiteral("断开") : QStringLiteral("连接");
}

QString MainPageState::expiryText() const
{
    if (!hasExpiresAt())
        return {};
    QString text = expiresAt();
    return text.replace(QLatin1Char('T'), QLatin1Char(' ')).left(16);
}

QString MainPageState::inviteCodeText() const
{
    return hasInviteCode() ? inviteCode() : QStringLiteral("------");
}

void MainPageState::showFirst()
{
    if (_firstShown || _leaving)
        return;
    _firstShown = true;
    _nodes.load();
    _account.startRefreshing();
}

void MainPageState::toggle()
{
    _control.toggle();
}

void MainPageState::hideNotice()
{
    _notices.hideAnnouncement();
}

void MainPageState::hideTrialNotice()
{
    _notices.hideTrial();
}

void MainPageState::dismissSnackBar()
{
    _notices.actOnSnackBar();
}

void MainPageState::openNodePicker()
{
    _nodes.openPicker();
}

void MainPageState::chooseNode(int row)
{
    _nodes.choose(row, _account.subscriber());
}

void MainPageState::closeNodePicker()
{
    _nodes.closePicker();
}

void MainPageState::refreshNodes()
{
    _nodes.refresh();
}

// --- website and clipboard ---------------------------------------------------

void MainPageState::openSubscribe()
{
    _openSubscribe();
}

void MainPageState::openDistributor()
{
    _openDistributor();
}

QCoro::Task<> MainPageState::_openSubscribe()
{
    co_await _openWebsitePage(_client.websitePage(QStringLiteral("/#pricing")));
}

QCoro::Task<> MainPageState::_openDistributor()
{
    co_await _openWebsitePage(_client.websitePage(QStringLiteral("/distributor")));
}

QCoro::Task<> MainPageState::_openWebsitePage(QString address)
{
    QPointer self(this);
    bool opened = false;
    try {
        opened = co_await UrlOpener::tryOpen(address);
    } catch (...) {
    }
    if (opened)
        co_return;
    if (self)
        _showManualVisit(address);
    else
        setClipboardText(address);
}

void MainPageState::_showManualVisit(const QString &address)
{
    setClipboardText(address);
    _notices.showSnackBar(ManualVisitText, QString(), ManualVisitSnackBarDuration);
}

QString MainPageState::inviteLink() const
{
    return _client.websitePage(QStringLiteral("/register?invite="))
        + QString::fromLatin1(QUrl::toPercentEncoding(inviteCode()));
}

void MainPageState::copyInviteLink()
{
    if (hasInviteCode())
        _copyInviteLink();
}

QCoro::Task<> MainPageState::_copyInviteLink()
{
    setClipboardText(inviteLink());
    _notices.showSnackBar(InviteCopiedText, QString(), InviteSnackBarDuration);
    co_return;
}

// --- logout and the program's end --------------------------------------------

void MainPageState::_leave()
{
    _leaving = true;
    _traffic.leave();
    _account.leave();
    _notices.leave();
    _nodes.leave();
}

void MainPageState::logout()
{
    _logout();
}

QCoro::Task<> MainPageState::_logout()
{
    if (_leaving)
        co_return;
    QPointer self(this);
    ApiClient &client = _client;
    _leave();
    // The login screen comes only once the connection is fully down: a new
    // login finds nothing of this one under way.
    co_await _control.leave();
    try {
        co_await client.logout();
    } catch (...) {
        // The token is gone from memory whatever the preference store says.
    }
    if (!self || _closing)
        co_return;
    emit loggedOut();
}

QCoro::Task<> MainPageState::shutdown()
{
    _closing = true;
    _leave();
    co_await _control.leave();
}
