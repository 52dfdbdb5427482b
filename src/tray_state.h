#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class MainPageState;
class QWindow;

// What the tray icon shows and offers, drawn by Tray.qml: the connection's
// state as the icon and its tooltip, and a menu with connect or disconnect
// (only while signed in), show the window, open the log folder, the two
// choices of how the program starts ("开机启动", "启动后自动连接", each with
// its check mark), and quit. It follows the main screen state it is given,
// the same as the window's, so both always agree; what the menu asks for
// goes out as requests for the program to carry out, but for the log
// folder, which it opens itself.
//
// While the window cannot be seen (hidden to the tray or minimised), the
// notices that tell the user the internet no longer goes through the VPN
// also come as desktop notifications.
class TrayState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application root makes the tray's state")

    // The desktop shows tray icons; the view reports it.
    Q_PROPERTY(bool available READ available WRITE setAvailable NOTIFY availableChanged FINAL)
    Q_PROPERTY(Status status READ status NOTIFY changed FINAL)
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY changed FINAL)
    // While connected, with the time connected and the live traffic; it
    // changes once a second then, alone.
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY toolTipChanged FINAL)
    Q_PROPERTY(bool toggleVisible READ toggleVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool toggleEnabled READ toggleEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString toggleText READ toggleText NOTIFY changed FINAL)
    // The check marks: the entry that starts the client with the computer
    // is in place and names this program (startup::startsWithComputer);
    // "启动后自动连接" is chosen (ConnectOnStart).
    Q_PROPERTY(bool startWithComputer READ startWithComputer NOTIFY launchSettingsChanged FINAL)
    Q_PROPERTY(bool connectOnStart READ connectOnStart NOTIFY launchSettingsChanged FINAL)

public:
    enum class Status { Idle, Connecting, Connected };
    Q_ENUM(Status)

    static constexpr auto ShowWindowText = "显示窗口";
    static constexpr auto OpenLogFolderText = "打开日志文件夹";
    static constexpr auto QuitText = "退出";
    static constexpr auto StartWithComputerText = "开机启动";
    static constexpr auto ConnectOnStartText = "启动后自动连接";

    explicit TrayState(QObject *parent = nullptr);

    // Whether the desktop has a place for tray icons: always on Windows; on
    // Linux, a StatusNotifier host registered on the session bus.
    static QCoro::Task<bool> desktopHasTray();
    // The user can see the window: shown, and not minimised.
    static bool windowSeen(const QWindow *window);

    // The main screen's state to follow; none while signed out.
    void setPage(MainPageState *page);
    // The window whose notices the tray repeats while it cannot be seen.
    void setWindow(QWindow *window);

    bool available() const { return _available; }
    void setAvailable(bool available);

    Status status() const;
    QString iconSource() const;
    QString toolTip() const;
    bool toggleVisible() const;
    bool toggleEnabled() const;
    QString toggleText() const;
    bool startWithComputer() const { return _startWithComputer; }
    bool connectOnStart() const { return _connectOnStart; }

    // Reads both check marks from the system and the preference store; the
    // program does so when it makes the tray icon, not before its first
    // frame.
    void loadLaunchSettings();
    // Carries the choice out and keeps it; the check mark then shows what
    // is in force, which is the old state where the choice could not be
    // kept (launchSettingsChanged follows either way).
    void setStartWithComputer(bool on);
    void setConnectOnStart(bool on);

    // The menu's entries, and a click on the icon (which shows the window).
    // Connect or disconnect is asked for only while signed in; the round
    // button's own rules then apply (ignored while connecting).
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void showWindow();
    Q_INVOKABLE void quit();
    // The two checkable entries: each turns its choice over.
    Q_INVOKABLE void toggleStartWithComputer();
    Q_INVOKABLE void toggleConnectOnStart();
    // Opens the folder of the support log and the core's log in the
    // desktop's file manager, for the user to hand them to support.
    Q_INVOKABLE void openLogFolder();

signals:
    void availableChanged();
    void changed();
    void launchSettingsChanged();
    void toolTipChanged(); // also with every changed()
    // A desktop notification for the tray to show.
    void notify(const QString &title, const QString &message);
    // What the menu asks the program for.
    void toggleRequested();
    void showWindowRequested();
    void quitRequested();

private:
    friend class TrayStateTest;

    void _notice(const QString &text);
    // Whether the file manager was handed the folder.
    static QCoro::Task<bool> _openLogFolder();

    QPointer<MainPageState> _page;
    QPointer<QWindow> _window;
    bool _available = false;
    bool _startWithComputer = false;
    bool _connectOnStart = false;
};
