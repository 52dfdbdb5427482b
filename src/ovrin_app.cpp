#include "ovrin_app.h"

#include "bundled_cjk_font.h"
#include "pages/login_page.h"
#include "tray_icon_provider.h"
#include "util/preferences.h"
#include "util/support_log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <array>
#include <coroutine>
#include <memory>

std::unique_ptr<OvrinApp::Engine> OvrinApp::prepareEngine(Loading loading)
{
    // English (United States) only: the toolkit's own texts are English; the
    // screens set their Chinese texts themselves.
    QLocale::setDefault(QLocale(QString::fromLatin1(Locale)));

    auto engine = std::make_unique<Engine>();
    QQmlEngine &qml = engine->qml;
    qml.setUiLanguage(QString::fromLatin1(Locale));
    qml.addImportPath(QStringLiteral("qrc:/"));
    qml.addImageProvider(QStringLiteral("tray"), new TrayIconProvider);
    QObject::connect(&qml, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&qml, &QQmlEngine::exit, QCoreApplication::instance(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    // Compiling makes no object: the theme below is in place before the
    // first one is made.
    const QQmlComponent::CompilationMode mode =
        loading == Loading::Synchronous ? QQmlComponent::PreferSynchronous : QQmlComponent::Asynchronous;
    engine->root = std::make_unique<QQmlComponent>(&qml, QUrl(QStringLiteral("qrc:/Brivane/ovrin_app.qml")), mode);
    engine->loginView = std::make_unique<QQmlComponent>(&qml, QUrl(QStringLiteral("qrc:/Brivane/pages/LoginPage.qml")),
                                                        mode);
    // One theme, built anew with the root and applied before any screen is
    // made; QML's Theme singleton is this one.
    engine->theme = new Theme(buildTheme(), &qml);
    Theme::applyToApplication(engine->theme->data());
    qml.setProperty(Theme::EngineProperty, QVariant::fromValue(engine->theme));
    return engine;
}

namespace {

// Resumes the coroutine at the component's next change of status, or as the
// component goes: a program that ends while its QML compiles leaves no
// coroutine waiting for ever.
struct NextStatus {
    QQmlComponent *component;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        const auto resume = [waiting, connections] {
            for (const QMetaObject::Connection &connection : *connections)
                QObject::disconnect(connection);
            waiting.resume();
        };
        (*connections)[0] = QObject::connect(component, &QQmlComponent::statusChanged, component, resume);
        (*connections)[1] = QObject::connect(component, &QObject::destroyed, resume);
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> OvrinApp::Engine::loaded() const
{
    // Every pointer is taken while the engine is whole; once one component
    // has gone, so has the engine, and nothing more of it is touched.
    for (QQmlComponent *made : {root.get(), loginView.get()}) {
        const QPointer<QQmlComponent> component(made);
        while (component && component->isLoading())
            co_await NextStatus{component};
        if (!component)
            co_return;
    }
}

OvrinApp::OvrinApp(ApiClient &client, QObject *parent)
    : QObject(parent)
    , _client(client)
{
    connect(this, &OvrinApp::pageChanged, this, [this] { _tray.setPage(mainPage()); });
    connect(&_tray, &TrayState::toggleRequested, this, [this] {
        if (MainPageState *page = mainPage())
            page->toggle();
    });
    connect(&_tray, &TrayState::showWindowRequested, this, &OvrinApp::raise);
    connect(&_tray, &TrayState::quitRequested, this, &OvrinApp::quit);
}

OvrinApp::~OvrinApp()
{
    // The screen goes first (its steps that still wait find it gone), then
    // the window, then the engine and the objects its bindings use.
    _trayIcon.reset();
    delete _pageView;
    delete _page;
    _window.reset();
    _engine.reset();
}

LoginPageState *OvrinApp::loginPage() const
{
    return qobject_cast<LoginPageState *>(_page);
}

MainPageState *OvrinApp::mainPage() const
{
    return qobject_cast<MainPageState *>(_page);
}

Theme *OvrinApp::theme() const
{
    return _engine ? _engine->theme : nullptr;
}

bool OvrinApp::start(std::unique_ptr<Engine> engine, LaunchOptions launch)
{
    _engine = engine ? std::move(engine) : prepareEngine();
    QQmlComponent &root = *_engine->root;
    if (root.isLoading()) {
        qWarning("The window's QML is still loading");
        return false;
    }
    _connectOnStart = ConnectOnStart::fromPreferences();
    _byComputer = launch.byComputer;
    if (_connectOnStart.tries())
        _auto = AutoConnect::Remembered;
    const bool inTray = _connectOnStart.startsInTray(launch);
    std::unique_ptr<QObject> made(root.createWithInitialProperties(
        {{QStringLiteral("app"), QVariant::fromValue(this)}, {QStringLiteral("visible"), !inTray}}));
    if (!made) {
        qWarning("%s", qPrintable(root.errorString()));
        return false;
    }
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    if (!window)
        return false;
    made.release();
    _window.reset(window);
    _channel.setWindow(window);
    _tray.setWindow(window);
    // Closing the window ends the program's work first.
    window->installEventFilter(this);
    _showLogin();
    if (!_pageView)
        return false;

    // The render loop may report the frame from its own thread: the signal
    // reaches this object queued, on the event loop, and several frames may
    // be reported before the first report arrives.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(window, &QQuickWindow::frameSwapped, this, [this, connection] {
        if (!*connection)
            return;
        disconnect(*connection);
        *connection = {};
        _frameShown = true;
        emit firstFrameShown();
        _findTray();
    }, Qt::QueuedConnection);
    // No frame comes while the window is hidden: the tray is looked for now.
    if (inTray)
        _findTray();
    return true;
}

void OvrinApp::raise()
{
    if (!_window)
        return;
    if (_window->windowStates() & Qt::WindowMinimized)
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->requestActivate();
}

bool OvrinApp::windowSeen() const
{
    return TrayState::windowSeen(_window.get());
}

// The tray icon comes after the first frame: its module and the desktop's
// tray are not needed for it. A desktop without a tray gets none, and a
// window started hidden for the tray is shown instead.
QCoro::Task<> OvrinApp::_findTray()
{
    QPointer self(this);
    const bool present = co_await TrayState::desktopHasTray();
    if (!self)
        co_return;
    if (present)
        _showTray();
    if (!_tray.available() && !_quitting && _window && !_window->isVisible())
        raise();
}

void OvrinApp::_showTray()
{
    if (_trayIcon || _quitting)
        return;
    _tray.loadLaunchSettings();
    QQmlComponent component(&_engine->qml, QUrl(QStringLiteral("qrc:/Brivane/Tray.qml")),
                            QQmlComponent::PreferSynchronous);
    std::unique_ptr<QObject> icon;
    if (component.isReady())
        icon.reset(component.createWithInitialProperties({{QStringLiteral("tray"), QVariant::fromValue(&_tray)}}));
    if (!icon) {
        // Without a tray the program behaves as on a desktop that has none.
        qWarning("brivane-vpn: no tray icon: %s", qPrintable(component.errorString()));
        return;
    }
    _trayIcon = std::move(icon);
}

void OvrinApp::_close()
{
    MainPageState *page = mainPage();
    if (_tray.available() && page && (page->connected() || page->connecting()) && !_quitting) {
        // The connection stays; the tray brings the window back.
        _window->hide();
        return;
    }
    quit();
}

void OvrinApp::_showLogin()
{
    if (_quitting)
        return;
    auto state = std::make_unique<LoginPageState>(_client);
    LoginPageState *page = state.get();
    connect(page, &LoginPageState::loggedIn, this, &OvrinApp::_showMain);
    if (!_show(std::move(state), *_engine->loginView))
        return;
    // Only the first login screen of the program signs in by itself.
    if (_auto == AutoConnect::Remembered)
        connect(page, &LoginPageState::rememberedLoaded, this, [this, page] { _autoSignIn(page); });
    else
        _auto = AutoConnect::Off;
    // The remembered values are read once the screen is on the glass: the
    // protected store is a service of its own, and the first frame does not
    // wait for it. A window kept hidden has no frame to wait for.
    if (_frameShown || !_window->isVisible())
        page->loadRemembered();
    else
        connect(this, &OvrinApp::firstFrameShown, page, &LoginPageState::loadRemembered, Qt::SingleShotConnection);
}

void OvrinApp::_showMain()
{
    if (_quitting)
        return;
    // The service's texts are shown from here on.
    addCommonCjkCut();
    if (!_engine->mainView)
        _engine->mainView = std::make_unique<QQmlComponent>(
            &_engine->qml, QUrl(QStringLiteral("qrc:/Brivane/pages/MainPage.qml")), QQmlComponent::PreferSynchronous);
    auto state = std::make_unique<MainPageState>(_client, _connection, MainPageState::Options{});
    MainPageState *page = state.get();
    connect(page, &MainPageState::loggedOut, this, &OvrinApp::_showLogin);
    connect(page, &MainPageState::connectionEnded, this, &OvrinApp::_recordConnectionEnd);
    if (!_show(std::move(state), *_engine->mainView))
        return;
    // Signed in by itself: the session is valid, the login was remembered.
    if (_connectOnStart.connects(_auto == AutoConnect::SigningIn, true))
        _autoConnect(page);
    else
        _auto = AutoConnect::Off;
}

// --- connecting by itself at start -------------------------------------------

void OvrinApp::_autoSignIn(LoginPageState *page)
{
    if (_auto != AutoConnect::Remembered || page != loginPage())
        return;
    if (page->email().isEmpty() || page->password().isEmpty()) {
        _autoConnectDone(false); // nothing remembered: the user signs in
        return;
    }
    _auto = AutoConnect::SigningIn;
    // A sign-in that fails leaves the screen with its error line; at a start
    // by the computer, one that reached no host is first made again.
    connect(page, &LoginPageState::busyChanged, this, [this, page] {
        if (page->busy() || _auto != AutoConnect::SigningIn || page != loginPage())
            return;
        if (_byComputer && page->unreachable() && _signInRetries < _signInRetryWaits.size()) {
            const std::chrono::milliseconds wait = _signInRetryWaits[_signInRetries++];
            SupportLog::write("start", QStringLiteral("no host answered at start; signing in again in %1 ms")
                                           .arg(wait.count()));
            QTimer::singleShot(wait, page, [this, page] {
                if (_auto == AutoConnect::SigningIn && page == loginPage() && !_quitting)
                    page->submit();
            });
            return;
        }
        _autoConnectDone(false);
    });
    page->submit();
}

void OvrinApp::_autoConnect(MainPageState *page)
{
    _auto = AutoConnect::Connecting;
    connect(page, &MainPageState::connectionChanged, this, [this, page] {
        if (_auto == AutoConnect::Connecting && !page->connecting())
            _autoConnectDone(page->connected());
    });
    page->toggle();
}

void OvrinApp::_autoConnectDone(bool connected)
{
    _auto = AutoConnect::Off;
    // A start in the tray that could not connect shows the window, and
    // with it why.
    if (!connected && !_quitting && _window && !_window->isVisible())
        raise();
}

// Kept for the next start, which does not connect by itself after a
// connection that did not end as the user ended it.
void OvrinApp::_recordConnectionEnd(const QString &how)
{
    try {
        Preferences().setText(QString::fromLatin1(ConnectOnStart::LastEndKey), how);
    } catch (const PreferencesError &error) {
        qWarning("brivane-vpn: %s", error.what());
    }
}

void OvrinApp::quit()
{
    if (_quitting)
        return;
    _quitting = true;
    _quit();
}

QCoro::Task<> OvrinApp::_quit()
{
    QPointer self(this);
    // The screen stays while it takes its connection down; then whatever
    // else of the connection is still under way is done too.
    try {
        if (QPointer<MainPageState> page = mainPage())
            co_await page->shutdown();
        if (self)
            co_await _connection.stop();
    } catch (const std::exception &error) {
        qWarning("brivane-vpn: %s", error.what());
    }
    if (!self)
        co_return;
    if (_window)
        _window->hide();
    _finished = true;
    emit finished();
}

void OvrinApp::endSession()
{
    QEventLoop wait;
    connect(this, &OvrinApp::finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(SessionEndLimit, &wait, &QEventLoop::quit);
    quit();
    if (!_finished)
        wait.exec();
}

bool OvrinApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window.get() && event->type() == QEvent::Close) {
        event->ignore();
        _close();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool OvrinApp::_show(std::unique_ptr<QObject> state, QQmlComponent &view)
{
    if (view.isLoading() || view.isError()) {
        qWarning("%s", qPrintable(view.errorString()));
        return false;
    }
    QQuickItem *content = _window->contentItem();
    std::unique_ptr<QObject> made(view.createWithInitialProperties(
        {{QStringLiteral("pageState"), QVariant::fromValue(state.get())},
         {QStringLiteral("channel"), QVariant::fromValue(&_channel)}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    if (!item) {
        qWarning("%s", qPrintable(view.errorString()));
        return false;
    }
    made.release();
    item->setParentItem(content);
    item->setSize(content->size());
    connect(content, &QQuickItem::widthChanged, item, [item, content] { item->setWidth(content->width()); });
    connect(content, &QQuickItem::heightChanged, item, [item, content] { item->setHeight(content->height()); });

    // The old screen may be inside one of its own signals (a login that
    // just finished): it goes once that has returned.
    if (_pageView)
        _pageView->deleteLater();
    if (_page)
        _page->deleteLater();
    _page = state.release();
    _pageView = item;
    emit pageChanged();
    return true;
}
