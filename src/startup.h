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

// Creates or replaces the logon repair: on Windows the scheduled task,
// through the helper's --run, or the Run entry where the task is refused
// (the other one is removed, and the one in place recorded); elsewhere the
// autostart entry. Never fails: a missing helper is passed over in silence.
QCoro::Task<> ensureLoginSelfHeal();

// The start-up sequence up to the first screen, each step waited for before
// the next: turn off a stale system proxy, the logon repair, the one
// ApiClient with its host index restored, then any stored token removed.
QCoro::Task<std::unique_ptr<ApiClient>> prepare();

} // namespace startup
