#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the program was started, from its command line. The one argument of
// its own is "--autostart" (startup::AutostartArgument), which the entry of
// "开机启动" adds: the computer started it at logon. Anything else is left to
// Qt or passed over.
struct LaunchOptions {
    bool byComputer = false;

    // The program's arguments, its own name first.
    static LaunchOptions parse(const QStringList &arguments);
};

// "启动后自动连接": whether a start signs in with the remembered login and
// connects by itself, as if 登录 and then the round button were pressed.
// The choice is kept in the preference store, off by default, and so is how
// the last connection ended: a start never connects by itself after a loss,
// a kick by another device, the device limit or the end-of-service notice,
// which the user should see first.
struct ConnectOnStart {
    static constexpr auto OptionKey = "ovrin_connect_on_start";      // 1 or 0
    static constexpr auto LastEndKey = "ovrin_last_connection_end";  // ConnectionControl's names of ends

    bool option = false;
    std::optional<QString> lastEnd; // absent: no connection has ended yet

    // The two from the user's preference store.
    static ConnectOnStart fromPreferences();
    // Writes the choice; raises PreferencesError when it cannot be kept.
    static void setOption(bool on);

    // The start tries: the option is on and the last connection, if any,
    // ended as the user ended it.
    bool tries() const;
    // The start connects: it tries, a login was remembered, and signing in
    // with it gave a valid session.
    bool connects(bool rememberedLogin, bool validSession) const;
    // The window stays hidden and the tray alone shows the client: a start
    // by the computer that tries (the program shows the window all the same
    // where there is no tray, or when the sign-in or the connect fails).
    bool startsInTray(const LaunchOptions &launch) const;
};
