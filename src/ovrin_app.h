#pragma once

#include "engine/connection.h"
#include "launch_options.h"
#include "pages/login_page.h"
#include "pages/main_page.h"
#include "theme.h"
#include "tray_state.h"
#include "window_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include <QQmlComponent>
#include <QQmlEngine>

class ApiClient;

// The root of the user interface: the frame every screen lives in. It is
// made once with the program's one ApiClient, which it keeps a reference to
// and hands on to the screens, and sets the title, the theme, the locale and
// the first screen. It owns the program's one Connection, which every main
// screen uses in turn and which is taken down before the program ends.
class OvrinApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program creates the one root")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(int themeAnimationDuration READ themeAnimationDuration CONSTANT FINAL)
    Q_PROPERTY(QString locale READ locale CONSTANT FINAL)
    Q_PROPERTY(Theme *theme READ theme CONSTANT FINAL)
    Q_PROPERTY(WindowChannel *windowChannel READ windowChannel CONSTANT FINAL)
    // The state of the screen shown now; one of them is set.
    Q_PROPERTY(LoginPageState *loginPage READ loginPage NOTIFY pageChanged FINAL)
    Q_PROPERTY(MainPageState *mainPage READ mainPage NOTIFY pageChanged FINAL)
    Q_PROPERTY(TrayState *tray READ tray CONSTANT FINAL)

public:
    static constexpr auto Title = "Brivane VPN";
    static constexpr int ThemeAnimationMs = 200;
    static constexpr auto Locale = "en_US"; // the only supported locale
    // How long the end of the desktop session waits for a connection to be
    // taken down.
    static constexpr std::chrono::milliseconds SessionEndLimit{10000};

    // What the window is made from and no screen needs yet: the theme (and
    // with it the font database), the QML engine and the compiled root.
    // Making it takes a while; the program makes it while the start-up
    // sequence waits for the helper, before any window exists.
    struct Engine {
        QQmlEngine qml;
        Theme *theme = nullptr; // owned by qml
        std::unique_ptr<QQmlComponent> root;
        std::unique_ptr<QQmlComponent> loginView;
        std::unique_ptr<QQmlComponent> mainView; // compiled at the first login

        // Until the root and the first screen have loaded.
        QCoro::Task<> loaded() const;
    };
    // Loading::Synchronous: the engine comes back with its root and first
    // screen compiled. Loading::InBackground: it comes back at once, the QML
    // loader's thread compiling them while this thread builds the theme and
    // goes on with its own work; await loaded() before start().
    enum class Loading { Synchronous, InBackground };
    static std::unique_ptr<Engine> prepareEngine(Loading loading = Loading::Synchronous);

    explicit OvrinApp(ApiClient &client, QObject *parent = nullptr);
    ~OvrinApp() override;

    QString title() const { return QString::fromLatin1(Title); }
    int themeAnimationDuration() const { return ThemeAnimationMs; }
    QString locale() const { return QString::fromLatin1(Locale); }
    Theme *theme() const;
    WindowChannel *windowChannel() { return &_channel; }
    TrayState *tray() { return &_tray; }
    ApiClient &client() const { return _client; }
    Connection &connection() { return _connection; }

    // Opens the window on the first screen, from a prepared engine or one
    // made now. False when the window could not be made.
    //
    // With "启动后自动连接" (ConnectOnStart::tries), the first login screen
    // signs in with the remembered login by itself and the main screen then
    // connects, as if 登录 and the round button were pressed. A start by the
    // computer that does so keeps its window hidden and goes to the tray;
    // the window shows after all where the desktop has no tray, when nothing
    // is remembered, or when the sign-in or the connect fails, so that the
    // user sees why. Every other start shows the window as before.
    //
    // At a start by the computer the network may still be coming up: a
    // sign-in by itself that finds no host of the service answering is made
    // again after each of SignInRetryWaits in turn, before the window shows
    // why.
    bool start(std::unique_ptr<Engine> engine = {}, LaunchOptions launch = {});
    static constexpr std::array<std::chrono::seconds, 5> SignInRetryWaits{
        std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20), std::chrono::seconds(30),
        std::chrono::seconds(60)};
    // Other waits than SignInRetryWaits, for a test.
    void setSignInRetryWaits(std::vector<std::chrono::milliseconds> waits) { _signInRetryWaits = std::move(waits); }

    QQuickWindow *window() const { return _window.get(); }
    LoginPageState *loginPage() const;
    MainPageState *mainPage() const;
    // The view of the screen shown now.
    QQuickItem *pageView() const { return _pageView; }

    // Brings the window to the front, out of the tray or the taskbar.
    void raise();
    // The user can see the window: shown, and not minimised.
    bool windowSeen() const;

    // Ends the program's work: a connection is taken down first (core ended,
    // system proxy restored), then the window goes and finished() follows.
    // Quit in the tray asks for this; so does closing the window, unless a
    // connection is up or on its way and the desktop has a tray, which then
    // keeps the program (the window is hidden to the tray); and so does the
    // program when it is told to end from outside. Later requests join the
    // first.
    void quit();
    // The desktop session is ending: quits, and returns once the program's
    // work is done (the connection taken down), or after SessionEndLimit,
    // whether the window is shown or hidden to the tray.
    void endSession();
    // finished() has been emitted.
    bool hasFinished() const { return _finished; }

signals:
    // The window's first frame is on the screen.
    void firstFrameShown();
    void pageChanged();
    // Nothing is left running that needs the program: it may end now.
    void finished();

private:
    // Screens replace each other: the new one's state and view are made,
    // then the old ones go, so that nothing leads back to them.
    void _showLogin();
    void _showMain();
    bool _show(std::unique_ptr<QObject> state, QQmlComponent &view);
    QCoro::Task<> _findTray();
    // Connecting by itself at start, step by step (see start()).
    enum class AutoConnect { Off, Remembered, SigningIn, Connecting };
    void _autoSignIn(LoginPageState *page);
    void _autoConnect(MainPageState *page);
    void _autoConnectDone(bool connected);
    void _recordConnectionEnd(const QString &how);
    void _showTray();
    void _close();
    QCoro::Task<> _quit();
    bool eventFilter(QObject *watched, QEvent *event) override;

    ApiClient &_client;
    Connection _connection;
    WindowChannel _channel;
    std::unique_ptr<Engine> _engine;
    std::unique_ptr<QQuickWindow> _window;
    QPointer<QObject> _page;          // the shown screen's state, owned
    QPointer<QQuickItem> _pageView;   // its view, owned
    TrayState _tray;
    std::unique_ptr<QObject> _trayIcon; // made after the first frame
    ConnectOnStart _connectOnStart;
    AutoConnect _auto = AutoConnect::Off;
    bool _byComputer = false;
    std::vector<std::chrono::milliseconds> _signInRetryWaits{SignInRetryWaits.begin(), SignInRetryWaits.end()};
    std::size_t _signInRetries = 0; // made so far
    bool _quitting = false;
    bool _finished = false;
    bool _frameShown = false;
};
