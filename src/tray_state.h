#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class MainPageState;
class OvrinApp;

// What the tray icon shows and offers, drawn by Tray.qml: the connection's
// state as the icon and its tooltip, and a menu with connect or disconnect
// (only while signed in), show the window, and quit. It follows the same
// main screen state as the window, so both always agree.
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
    Q_PROPERTY(bool available READ available WRITE setAvailable NOTIFY availableChanged)
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY changed)
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY changed)
    Q_PROPERTY(bool toggleVisible READ toggleVisible NOTIFY changed)
    Q_PROPERTY(bool toggleEnabled READ toggleEnabled NOTIFY changed)
    Q_PROPERTY(QString toggleText READ toggleText NOTIFY changed)

public:
    enum class Status { Idle, Connecting, Connected };
    Q_ENUM(Status)

    static constexpr auto ShowWindowText = "显示窗口";
    static constexpr auto QuitText = "退出";

    explicit TrayState(OvrinApp &app, QObject *parent = nullptr);

    // Whether the desktop has a place for tray icons: always on Windows; on
    // Linux, a StatusNotifier host registered on the session bus.
    static QCoro::Task<bool> desktopHasTray();

    bool available() const { return _available; }
    void setAvailable(bool available);

    Status status() const;
    QString iconSource() const;
    QString toolTip() const;
    bool toggleVisible() const;
    bool toggleEnabled() const;
    QString toggleText() const;

    // The menu's entries, and a click on the icon (which shows the window).
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void showWindow();
    Q_INVOKABLE void quit();

signals:
    void availableChanged();
    void changed();
    // A desktop notification for the tray to show.
    void notify(const QString &title, const QString &message);

private:
    void _follow();
    void _notice(const QString &text);

    OvrinApp &_app;
    QPointer<MainPageState> _page;
    bool _available = false;
};
