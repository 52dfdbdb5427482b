/*
 * Turns the command line and two stored preferences into start decisions; connects() and
 * startsInTray() both build on tries().
 */
#include "launch_options.h"

#include "pages/connection_control.h"
#include "startup.h"
#include "util/preferences.h"

LaunchOptions LaunchOptions::parse(const QStringList &arguments)
{
    LaunchOptions options;
    // The search starts at index 1, past the program's name; a miss gives -1, which fails the
    // test.
    options.byComputer = arguments.indexOf(QString::fromLatin1(startup::AutostartArgument), 1) > 0;
    return options;
}

ConnectOnStart ConnectOnStart::fromPreferences()
{
    const Preferences preferences;
    ConnectOnStart start;
    // A missing value reads as 0, so off.
    start.option = preferences.integer(QString::fromLatin1(OptionKey)).value_or(0) != 0;
    start.lastEnd = preferences.text(QString::fromLatin1(LastEndKey));
    return start;
}

void ConnectOnStart::setOption(bool on)
{
    Preferences().setInteger(QString::fromLatin1(OptionKey), on ? 1 : 0);
}

bool ConnectOnStart::tries() const
{
    // No recorded end counts like a normal one, so a first start may try.
    return option && (!lastEnd || *lastEnd == QLatin1String(ConnectionControl::EndNormal));
}

bool ConnectOnStart::connects(bool rememberedLogin, bool validSession) const
{
    return tries() && rememberedLogin && validSession;
}

bool ConnectOnStart::startsInTray(const LaunchOptions &launch) const
{
    return launch.byComputer && tries();
}
