#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class ApiClient;

// What the program does before its first screen.
namespace startup {

// The logon task that runs the helper in fix mode, so that a system proxy a
// crashed run left pointing at the core is turned off at the next logon.
inline constexpr auto LogonTaskName = "BrivaneVPN-StaleProxyFix";

// The command line that creates or replaces the logon task, for the helper
// at helperPath: schtasks /Create ... /TR "\"<path>\" --fix" /F
QString schtasksCommandLine(const QString &helperPath);

// Where a user whom Windows does not let create the task (a task that runs
// at every logon needs an administrator unless it names its user) gets the
// same repair instead: a value of this name under the user's own Run key,
// holding "\"<path>\" --fix".
inline constexpr auto RunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
QString runEntry(const QString &helperPath);
// Which of the two is in place, in the preference store: "task" or "run".
inline constexpr auto LogonRepairKey = "ovrin_logon_repair";

// Elsewhere the same repair is an XDG autostart entry running
// "<helper> --fix" at every login: the file and its content.
QString autostartFile();
QString autostartEntry(const QString &helperPath);

// Starting the client with the computer ("开机启动" in the tray), apart
// from the logon repair above: an entry of the client's own that starts the
// program itself with AutostartArgument at logon. On Windows a value of the
// user's Run key named StartEntryName, holding "\"<program>\" --autostart";
// elsewhere the XDG autostart file startFile(), running the same.
//
// The user's choice is kept in the preference store (StartWithComputerKey,
// 1 or 0); the entry carries it out. The tray shows what is really
// registered (startsWithComputer: the entry is there and names this
// program), and each start makes the entry follow the choice again
// (repairStartWithComputer): written when it is missing or names another
// program (the client was moved or reinstalled elsewhere), removed when the
// choice is off. Each entry is the profile's own, so a development profile
// never touches the user's.
inline constexpr auto StartWithComputerKey = "ovrin_start_with_computer";
inline constexpr auto AutostartArgument = "--autostart";
// "Brivane VPN" on Windows, "brivane-vpn" elsewhere (the name of the
// program's own desktop entry), each with the profile's suffix.
QString startEntryName();
// The Run value naming the program: "\"<program>\" --autostart".
QString startCommand(const QString &programPath);
// $XDG_CONFIG_HOME/autostart/<startEntryName()>.desktop, and its content.
QString startFile();
QString startFileEntry(const QString &programPath);
// The entry is in place and names this program, exactly as it is written.
bool startsWithComputer();
// Writes or removes the entry, then records in the preference store what
// is registered now, which it returns: the choice stands only once carried
// out. A store that cannot be written is reported and passed over.
bool setStartWithComputer(bool on);
// At start: the entry follows the choice kept in the store (see above).
void repairStartWithComputer();

// Creates or replaces the logon repair: on Windows the scheduled task,
// through the helper's --run, or the Run entry where the task is refused
// (the other one is removed, and the one in place recorded); elsewhere the
// autostart entry. Never fails: a missing helper is passed over in silence.
QCoro::Task<> ensureLoginSelfHeal();

// The start-up sequence up to the first screen, each step waited for before
// the next: turn off a stale system proxy, the logon repair (and the entry
// that starts the client with the computer made to follow the user's
// choice), the one ApiClient with its host index restored, then any stored
// token removed.
QCoro::Task<std::unique_ptr<ApiClient>> prepare();

} // namespace startup
