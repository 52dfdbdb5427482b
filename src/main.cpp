// Brivane VPN: prepares the computer, then opens the window.
#include "api/api_client.h"
#include "launch_options.h"
#include "ovrin_app.h"
#include "single_instance.h"
#include "startup.h"
#include "util/platform.h"
#include "util/support_log.h"
#include "util/termination_signals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QQuickWindow>
#include <QSysInfo>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#ifdef BRIVANE_DEV_ENVIRONMENT
#include <QFile>
#endif

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

namespace {

// What lives from the first screen on, for the rest of the process.
struct Session {
    std::unique_ptr<OvrinApp::Engine> engine; // made while the start-up waits
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<OvrinApp> app;
};

#ifdef BRIVANE_DEV_ENVIRONMENT
// Development builds only, for tests and benchmarks:
//   BRIVANE_DEV_EVENTS=<file>   appends "first-frame" and "raise" lines as they
//                               happen ("-": standard output)
//   BRIVANE_DEV_END_EVENT=1     also "main-ended" once the program's own end has
//                               run (the window and the connection are gone)
//   BRIVANE_DEV_QUIT_AFTER_FIRST_FRAME=1   ends the program after its first frame
//   BRIVANE_DEV_SCREENSHOT=<png>   saves the window to the file, then ends
//                               the program; when, BRIVANE_DEV_SCREENSHOT_AT
//                               tells: "first-frame" (the default), "main-screen"
//                               (once the account has come), "connecting",
//                               "connected", "node-picker" (which opens the
//                               node picker on the main screen) or "snack-bar"
//                               (once the main screen shows one)
//   BRIVANE_DEV_LOGIN=<email>:<password>   after the first frame, fills the
//                               login screen with these and presses 登录;
//                               "remembered" presses it once the remembered
//                               password has been read back
//   BRIVANE_DEV_CONNECT=1       presses the round button when the main screen
//                               comes; "main-screen", "connected" and
//                               "disconnected" (after a connection) events
//   BRIVANE_DEV_NODE_PICKER=1   opens the node picker when the main screen
//                               comes; a "node-picker" event once it is open
//   BRIVANE_DEV_CLOSE_WHEN_CONNECTED=1   presses the window bar's close
//                               button once connected; "window-shown" and
//                               "window-hidden" events as the window comes
//                               and goes
void devEvent(const char *event)
{
    const QString target = qEnvironmentVariable("BRIVANE_DEV_EVENTS");
    if (target.isEmpty())
        return;
    if (target == QLatin1String("-")) {
        std::printf("%s\n", event);
        std::fflush(stdout);
        return;
    }
    QFile file(target);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray(event) + '\n');
}

// Saves the window once `settle` has passed (animations under way by then
// have reached their end), then ends the program as quitting does: a
// connection is ended and the system proxy put back first.
void screenshotSoon(OvrinApp &app, const QString &file, std::chrono::milliseconds settle)
{
    QTimer::singleShot(settle, &app, [&app, file] {
        const bool saved = app.window() && app.window()->grabWindow().save(file);
        if (saved) {
            app.quit();
        } else {
            std::fprintf(stderr, "brivane-vpn: could not save %s\n", qPrintable(file));
            QCoreApplication::exit(1);
        }
    });
}

void installDevHooks(OvrinApp &app, SingleInstance &instance)
{
    using namespace std::chrono_literals;
    QObject::connect(&instance, &SingleInstance::raiseRequested, &app, [] { devEvent("raise"); });
    const bool connect = qEnvironmentVariableIntValue("BRIVANE_DEV_CONNECT") != 0;
    const bool closeWhenConnected = qEnvironmentVariableIntValue("BRIVANE_DEV_CLOSE_WHEN_CONNECTED") != 0;
    const bool openPicker = qEnvironmentVariableIntValue("BRIVANE_DEV_NODE_PICKER") != 0;
    const QString screenshot = qEnvironmentVariable("BRIVANE_DEV_SCREENSHOT");
    QString shotAt = qEnvironmentVariable("BRIVANE_DEV_SCREENSHOT_AT");
    if (shotAt.isEmpty())
        shotAt = QStringLiteral("first-frame");
    if (screenshot.isEmpty())
        shotAt.clear();

    QObject::connect(&app, &OvrinApp::pageChanged, &app, [&app, connect, closeWhenConnected, openPicker, screenshot, shotAt] {
        MainPageState *page = app.mainPage();
        if (!page)
            return;
        devEvent("main-screen");
        auto wasConnected = std::make_shared<bool>(false);
        QObject::connect(page, &MainPageState::connectionChanged, page,
                         [&app, page, closeWhenConnected, screenshot, shotAt, wasConnected] {
            if (!page->connected() && !page->connecting() && std::exchange(*wasConnected, false))
                devEvent("disconnected");
            if (page->connected() && !page->connecting()) {
                *wasConnected = true;
                devEvent("connected");
                if (closeWhenConnected)
                    app.windowChannel()->send(QStringLiteral("close"));
                if (shotAt == QLatin1String("connected"))
                    screenshotSoon(app, screenshot, 600ms);
            } else if (page->connecting() && shotAt == QLatin1String("connecting")) {
                screenshotSoon(app, screenshot, 600ms);
            }
        });
        if (shotAt == QLatin1String("snack-bar")) {
            QObject::connect(page, &MainPageState::snackBarChanged, page, [&app, page, screenshot] {
                if (page->snackBarVisible())
                    screenshotSoon(app, screenshot, 600ms);
            });
        } else if (shotAt == QLatin1String("main-screen")) {
            QObject::connect(page, &MainPageState::accountChanged, page, [&app, screenshot] {
                static bool taken = false;
                if (!std::exchange(taken, true))
                    screenshotSoon(app, screenshot, 800ms);
            });
        } else if (shotAt == QLatin1String("node-picker")) {
            QObject::connect(page, &MainPageState::nodePickerChanged, page, [&app, page, screenshot] {
                if (page->nodePickerOpen())
                    screenshotSoon(app, screenshot, 1000ms);
            });
            page->openNodePicker();
        } else if (openPicker) {
            QObject::connect(page, &MainPageState::nodePickerChanged, page, [page] {
                if (page->nodePickerOpen())
                    devEvent("node-picker");
            });
            page->openNodePicker();
        }
        if (connect)
            page->toggle();
    });

    const bool quit = qEnvironmentVariableIntValue("BRIVANE_DEV_QUIT_AFTER_FIRST_FRAME") != 0;
    const bool fillLogin = qEnvironmentVariableIsSet("BRIVANE_DEV_LOGIN");
    const QString login = qEnvironmentVariable("BRIVANE_DEV_LOGIN");
    QObject::connect(&app, &OvrinApp::firstFrameShown, &app, [&app, screenshot, shotAt, quit, fillLogin, login] {
        devEvent("first-frame");
        QObject::connect(app.window(), &QWindow::visibleChanged, &app,
                         [](bool visible) { devEvent(visible ? "window-shown" : "window-hidden"); });
        if (LoginPageState *page = app.loginPage(); page && fillLogin) {
            if (login == QLatin1String("remembered")) {
                // Whatever the remembered login fills in, once its password
                // has come from the protected store.
                auto pressed = std::make_shared<bool>(false);
                auto press = [page, pressed] {
                    if (!page->password().isEmpty() && !std::exchange(*pressed, true))
                        page->submit();
                };
                QObject::connect(page, &LoginPageState::passwordChanged, page, press);
                press();
            } else {
                page->setEmail(login.section(QLatin1Char(':'), 0, 0));
                page->setPassword(login.section(QLatin1Char(':'), 1));
                page->submit();
            }
        }
        if (shotAt == QLatin1String("first-frame"))
            screenshotSoon(app, screenshot, 500ms);
        else if (quit)
            QCoreApplication::quit();
    });
}
#endif

// The support log, from here to the end of main; its first line says what
// runs where.
void openSupportLog()
{
    SupportLog::open(SupportLog::defaultFolder());
    SupportLog::captureQtMessages();
    const QString profile = platform::profile();
    SupportLog::write("start", QStringLiteral("Brivane VPN %1 on %2 (%3), Qt %4%5")
                                   .arg(QStringLiteral(BRIVANE_VERSION), QSysInfo::prettyProductName(),
                                        QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()),
                                        profile.isEmpty() ? QString() : QStringLiteral(", profile ") + profile));
}

// Ends the event loop with the code, also when it has not started yet.
void exitSoon(int code)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
                              Qt::QueuedConnection);
}

QCoro::Task<> start(Session &session, SingleInstance &instance, LaunchOptions launch)
{
    try {
        session.client = co_await startup::prepare();
    } catch (const std::exception &e) {
        // Every step passes its own failures over; this is the unforeseen.
        std::fprintf(stderr, "brivane-vpn: %s\n", e.what());
        SupportLog::write("start", QStringLiteral("start-up failed: ") + QString::fromUtf8(e.what()));
        exitSoon(1);
        co_return;
    }
    // The root and the first screen finish compiling in the background.
    if (session.engine) {
        co_await session.engine->loaded();
        if (!session.engine)
            co_return; // the program ended meanwhile
    }
    session.app = std::make_unique<OvrinApp>(*session.client);
    QObject::connect(&instance, &SingleInstance::raiseRequested, session.app.get(), &OvrinApp::raise);
    // Not quit(), which asks the window to close first: that is how the
    // work is ended, not how the event loop is.
    QObject::connect(session.app.get(), &OvrinApp::finished, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
#ifdef BRIVANE_DEV_ENVIRONMENT
    installDevHooks(*session.app, instance);
#endif
    if (!session.app->start(std::move(session.engine), launch)) {
        std::fprintf(stderr, "brivane-vpn: the window could not be created\n");
        SupportLog::write("start", QStringLiteral("the window could not be created"));
        exitSoon(1);
    }
}

#ifdef Q_OS_WIN
// Text on Windows goes through FreeType (bundled with Qt) rather than Qt
// 6.4's GDI font engine. That engine reads a font's outline metrics without
// checking that GetOutlineTextMetrics succeeded and then reads its names from
// whatever the uninitialised buffer holds: for some fonts (the CJK fallback
// among them, under Wine every time within seconds) that is a read through a
// wild pointer and the end of the program. A platform the user chose stays.
void chooseFontEngine()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    chooseFontEngine();
#endif
    QGuiApplication application(argc, argv);
    // The preference store and the application-support folder are named after these.
    QCoreApplication::setOrganizationName(QStringLiteral("Brivane"));
    QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN") + platform::profileSuffix());
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(OvrinApp::Title));

    const LaunchOptions launch = LaunchOptions::parse(QCoreApplication::arguments());
    SingleInstance instance;
    if (!instance.claim()) {
        // Started by the computer while the user's client runs already:
        // nothing to bring forward.
        if (!launch.byComputer)
            instance.askRunningToRaise();
        return 0;
    }

    // The running client's own log, not a second start's.
    openSupportLog();

    // The program ends when its work is done (OvrinApp::finished), not when
    // its window closes: a connection is taken down first.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    Session session;
    // Told to end from outside (SIGTERM, SIGINT): the same way as closing
    // the window; before the window exists there is nothing to take down.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &application, [&session] {
        if (session.app)
            session.app->quit();
        else
            QCoreApplication::quit();
    });
    // The desktop session is ending: the connection is taken down before
    // the session manager is answered.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, [&session](QSessionManager &) {
        if (session.app)
            session.app->endSession();
    });

    // Runs up to its first wait (the first helper run) now, the rest on the
    // event loop.
    QCoro::Task<> starting = start(session, instance, launch);
    // The event loop's first turn, while that helper runs: the engine the
    // window will be made from, so that the window can open the moment the
    // start-up sequence ends. Its QML compiles on the QML loader's thread
    // while this one builds the theme and goes on with the start-up; no
    // window exists before then.
    QTimer::singleShot(0, &application, [&session] {
        if (!session.app)
            session.engine = OvrinApp::prepareEngine(OvrinApp::Loading::InBackground);
    });
    const int code = application.exec();
    session.app.reset();
    session.engine.reset();
    SupportLog::write("start", QStringLiteral("ended with exit code %1").arg(code));
    SupportLog::close();
#ifdef BRIVANE_DEV_ENVIRONMENT
    if (qEnvironmentVariableIntValue("BRIVANE_DEV_END_EVENT") != 0)
        devEvent("main-ended");
#endif
    return code;
}
