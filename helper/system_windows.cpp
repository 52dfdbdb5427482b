// Windows side of the watchdog helper: the current user's Internet Settings in
// the registry, WinINet for announcing changes, Toolhelp for finding processes
// by image name. Wide APIs throughout; text is UTF-8 inside the helper.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <tlhelp32.h>
#include <wininet.h>

#include "command_line.h"
#include "helper.h"
#include "system.h"

#include <cwchar>
#include <vector>

namespace watchdog::sys {
namespace {

// Relative to HKEY_CURRENT_USER. Reading, writing, deleting and monitoring open this one path, so
// they act on the same key.
const wchar_t *const kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Total wait shared by the processes killByImageName ends, not a wait for each of them.
constexpr DWORD kKillWaitMs = 5000;

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of exactly that size. The length is passed explicitly, so the count holds no terminating zero
// and the input need not end in one.
std::wstring widen(std::string_view text)
{
    // MultiByteToWideChar treats a source length of 0 as an error, so empty text is answered
    // before the call.
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
    return result;
}

// The reverse of widen, with the same measuring pass and the same early answer for empty text.
// Sizes here are bytes: a single "é" gives n = 2.
std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string result(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n, nullptr,
                        nullptr);
    return result;
}

// Gives the system's message for a Win32 error code, or "system error N" when the system has none,
// so the result is never empty. Pass the code in before making further API calls, since those may
// replace the last error.
std::string errorText(DWORD code)
{
    wchar_t *buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own allocation, hence the cast of
    // the pointer's address and the LocalFree below. IGNORE_INSERTS is needed because no arguments
    // are supplied for placeholders such as %1.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) {
        text = narrow(std::wstring_view(buffer, n));
        // System messages end in a line break, which would split the one-line messages that
        // callers build around this text.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    if (text.empty())
        text = "system error " + std::to_string(code);
    return text;
}

Status failure(DWORD code)
{
    return Status::failure(errorText(code));
}

// Accepts decimal digits with blanks or tabs around them: " 42 " gives 42, while "-1", "0x1" and
// "4 2" are refused. `number` is written only on success.
bool parseDword(const std::string &text, DWORD &number)
{
    std::size_t first = text.find_first_not_of(" \t");
    std::size_t last = text.find_last_not_of(" \t");
    // Text of blanks alone has no first position and stops here, before the subtraction. Ten
    // characters are enough for 4294967295, and the cap also keeps the 64-bit sum below from
    // overflowing. Leading zeros count towards the ten.
    if (first == std::string::npos || last - first + 1 > 10)
        return false;
    unsigned long long value = 0;
    for (std::size_t i = first; i <= last; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    // Ten digits can still be too large: 4294967296 passes the length check and is refused here.
    if (value > 0xFFFFFFFFull)
        return false;
    number = static_cast<DWORD>(value);
    return true;
}

// Owns one registry handle and closes it on each way out of a function. Use one Key for one open
// call: a second use of out() would overwrite a handle that is still open, and a copy would close
// the same handle twice.
class Key {
public:
    ~Key()
    {
        if (handle_)
            RegCloseKey(handle_);
    }
    HKEY *out() { return &handle_; }
    HKEY get() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

// Writes UTF-8 text to a standard handle. Output is best effort: a missing handle or a failed
// write is dropped silently, as there is nowhere left to report it.
void writeTo(DWORD which, std::string_view text)
{
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty())
        return;
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console. There the text goes out as UTF-16, so it doesn't
    // depend on the console's code page; a file or pipe gets the UTF-8 bytes unchanged.
    if (GetConsoleMode(h, &mode)) {
        const std::wstring wide = widen(text);
        DWORD written = 0;
        WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // WriteFile may take only part of the text, so the rest is offered again. Stopping at zero
    // bytes written prevents an endless loop.
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

bool isFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Both functions passed in return the length without the terminator on success, the needed size
// when the buffer is too small, and 0 on failure. The last two become an empty string, which the
// search in safeProgramPath skips.
std::wstring folderOf(UINT (WINAPI *get)(LPWSTR, UINT))
{
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = get(buffer, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// Accepts "C:\tools" and "\\server\share". "C:tools" and "\tools" are refused because their
// meaning depends on the current drive or folder.
bool isAbsoluteFolder(const std::wstring &folder)
{
    const bool drive = folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
    const bool unc = folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\';
    return drive || unc;
}

// Where a program named without a folder is carried out from. CreateProcess
// would look in the helper's own folder and in the current folder before the
// system folder, so that a "schtasks.exe" planted in either would run in its
// place. The name is looked up in the system folder, the Windows folder and
// the absolute folders of PATH, in that order, and nowhere else. An empty
// result: a name with a folder (carried out as given), or a bare name found
// nowhere (`found` false).
std::wstring safeProgramPath(const std::string &commandLine, bool &found)
{
    // Stays true for results that are empty for a reason other than a failed search, so the caller
    // must test `found` and not only the returned path.
    found = true;
    const std::vector<std::string> args = splitCommandLine(commandLine);
    if (args.empty())
        return {};
    std::wstring name = widen(args.front());
    // A colon counts as a folder too: "C:tool.exe" names a place on a drive and is not a bare
    // name.
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos)
        return {};
    // As CreateProcess does: a name without an extension is an .exe.
    if (name.find(L'.') == std::wstring::npos)
        name += L".exe";

    std::vector<std::wstring> folders{folderOf(GetSystemDirectoryW), folderOf(GetWindowsDirectoryW)};
    // With no buffer the call returns the size including the terminating zero, or 0 when PATH is
    // not set. The second call returns the length without it, so a result below `size` means the
    // text fitted.
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    if (size > 0 && GetEnvironmentVariableW(L"PATH", path.data(), size) < size) {
        path.resize(wcslen(path.c_str()));
        std::size_t start = 0;
        // For "C:\a;D:\b", 9 characters long, the pieces start at 0 and 5, then start becomes 10
        // and the loop ends. The <= lets a trailing semicolon yield one last empty piece, which
        // isAbsoluteFolder rejects.
        while (start <= path.size()) {
            std::size_t end = path.find(L';', start);
            if (end == std::wstring::npos)
                end = path.size();
            std::wstring folder = path.substr(start, end - start);
            if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
                folder = folder.substr(1, folder.size() - 2);
            // Entries such as "." or "bin" would be resolved against the current folder, which
            // this search must not consult.
            if (isAbsoluteFolder(folder))
                folders.push_back(folder);
            start = end + 1;
        }
    }
    // Taken by value because a separator may be appended. The first folder that has the file wins,
    // so the order of the list is the order of precedence.
    for (std::wstring folder : folders) {
        if (folder.empty())
            continue;
        if (folder.back() != L'\\' && folder.back() != L'/')
            folder += L'\\';
        if (isFile(folder + name))
            return folder + name;
    }
    found = false;
    return {};
}

} // namespace

// Returns a value of the Internet Settings key as text. A missing key, a missing value and an
// empty value all give Absent, so callers can't tell them apart. `error` is set only for Failed.
ReadResult readValue(const std::string &name, std::string &value, std::string &error)
{
    Key key;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, key.out());
    if (rc == ERROR_FILE_NOT_FOUND)
        return ReadResult::Absent;
    if (rc != ERROR_SUCCESS) {
        error = errorText(static_cast<DWORD>(rc));
        return ReadResult::Failed;
    }
    const std::wstring wname = widen(name);
    std::vector<BYTE> data(256);
    DWORD type = 0;
    // Starts with 256 bytes and retries with the reported size while the value is larger. `size`
    // is set anew in each round because the call overwrites it, and a loop rather than one retry
    // copes with a value that grows between the calls.
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        rc = RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            data.resize(size + sizeof(wchar_t));
            continue;
        }
        if (rc == ERROR_FILE_NOT_FOUND)
            return ReadResult::Absent;
        if (rc != ERROR_SUCCESS) {
            error = errorText(static_cast<DWORD>(rc));
            return ReadResult::Failed;
        }
        // Cuts the buffer to the bytes actually stored, which the size checks and the text length
        // below rely on.
        data.resize(size);
        break;
    }
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // Registry text need not be stored with a terminating zero, so the string is built from
        // the byte count and then cut at the first zero, if there is one. Variables in a
        // REG_EXPAND_SZ value are left unexpanded.
        std::wstring text(reinterpret_cast<const wchar_t *>(data.data()), data.size() / sizeof(wchar_t));
        const auto end = text.find(L'\0');
        if (end != std::wstring::npos)
            text.resize(end);
        value = narrow(text);
        break;
    }
    case REG_DWORD:
        if (data.size() < sizeof(DWORD))
            return ReadResult::Absent;
        value = std::to_string(*reinterpret_cast<const DWORD *>(data.data()));
        break;
    case REG_QWORD:
        if (data.size() < sizeof(ULONGLONG))
            return ReadResult::Absent;
        value = std::to_string(*reinterpret_cast<const ULONGLONG *>(data.data()));
        break;
    default:
        error = "the value has a type other than text or number";
        return ReadResult::Failed;
    }
    return value.empty() ? ReadResult::Absent : ReadResult::Found;
}

// Stores the value as REG_DWORD or REG_SZ and creates the key if needed. A number is parsed before
// the key is touched, so bad input changes nothing in the registry.
Status writeValue(const std::string &name, const std::string &value, bool asNumber)
{
    DWORD number = 0;
    if (asNumber && !parseDword(value, number))
        return Status::failure("'" + value + "' is not a 32-bit number in decimal digits");
    Key key;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.out(), nullptr);
    if (rc != ERROR_SUCCESS)
        return failure(static_cast<DWORD>(rc));
    const std::wstring wname = widen(name);
    if (asNumber) {
        rc = RegSetValueExW(key.get(), wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                            sizeof number);
    } else {
        const std::wstring text = widen(value);
        // The size is in bytes and must include the terminating zero: "ab" is stored as (2 + 1) *
        // 2 = 6 bytes.
        rc = RegSetValueExW(key.get(), wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    return rc == ERROR_SUCCESS ? Status::success() : failure(static_cast<DWORD>(rc));
}

// The goal is that the value is gone, so a missing key or value counts as success and the call can
// be repeated.
Status deleteValue(const std::string &name)
{
    Key key;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_SET_VALUE, key.out());
    if (rc == ERROR_FILE_NOT_FOUND)
        return Status::success();
    if (rc != ERROR_SUCCESS)
        return failure(static_cast<DWORD>(rc));
    rc = RegDeleteValueW(key.get(), widen(name).c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        return Status::success();
    return failure(static_cast<DWORD>(rc));
}

// Call this after the registry values are written: running programs that use WinINet may keep
// their earlier settings until they are told of the change.
Status announceProxyChange()
{
    // WinINet is loaded only here: importing it would make every run of the
    // helper load it and its dependencies (tens of milliseconds under Wine).
    const HMODULE wininet = LoadLibraryW(L"wininet.dll");
    if (!wininet)
        return failure(GetLastError());
    const auto setOption = reinterpret_cast<decltype(&InternetSetOptionW)>(
        reinterpret_cast<void *>(GetProcAddress(wininet, "InternetSetOptionW")));
    if (!setOption)
        return failure(GetLastError());
    // A null handle makes the notice apply to the system's settings and not to one WinINet
    // session.
    if (!setOption(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0))
        return failure(GetLastError());
    // Makes WinINet re-read the settings; Wine does not implement it, and the
    // notice above is what matters, so a failure here is no failure.
    setOption(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return Status::success();
}

const char *coreImageName()
{
    return "mihomo.exe";
}

// Ends the processes with this image name, except the helper itself, in two stages: first it asks
// for each to be terminated, then it waits for them together. One that can't be ended doesn't stop
// the rest; its pid and reason are collected for the final status.
Status killByImageName(const std::string &image)
{
    const std::wstring wanted = widen(image);
    // The list is a picture of this moment; a process started later is not in it.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return failure(GetLastError());
    const DWORD self = GetCurrentProcessId();
    std::vector<HANDLE> ending;
    std::string failures;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0)
            continue;
        // An ordinal comparison that ignores case, so the match doesn't depend on the user's
        // language. The name must match in full, extension included.
        if (CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), -1, TRUE) != CSTR_EQUAL)
            continue;
        // SYNCHRONIZE is needed besides PROCESS_TERMINATE because the handle is also waited on.
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (!process) {
            const DWORD code = GetLastError();
            if (code != ERROR_INVALID_PARAMETER) // not there any more
                failures += " " + std::to_string(entry.th32ProcessID) + " (" + errorText(code) + ")";
            continue;
        }
        // Terminating a process that has already ended fails as well. The zero-length wait tells
        // that case apart: a signalled handle means the process is gone, which is no failure.
        if (!TerminateProcess(process, 1) && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
            failures += " " + std::to_string(entry.th32ProcessID) + " (" + errorText(GetLastError()) + ")";
            CloseHandle(process);
            continue;
        }
        ending.push_back(process);
    }
    CloseHandle(snapshot);

    // TerminateProcess only starts the end; wait until it is complete.
    const ULONGLONG deadline = GetTickCount64() + kKillWaitMs;
    for (HANDLE process : ending) {
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(process, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
        CloseHandle(process);
    }
    if (!failures.empty())
        return Status::failure("cannot end process" + failures);
    return Status::success();
}

// Runs the command with the helper's own standard handles, waits without a time limit and returns
// its exit code. kCannotStart stands for a command that was not started.
int runCommandLine(const std::string &commandLine)
{
    std::wstring line = widen(commandLine);
    if (line.find_first_not_of(L" \t") == std::wstring::npos) {
        writeErr("watchdog: the command line names no program\n");
        return kCannotStart;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // The child can use these handles only if they are inheritable, in addition to
    // STARTF_USESTDHANDLES and the TRUE passed to CreateProcessW.
    for (HANDLE h : {in, out, err}) {
        if (h && h != INVALID_HANDLE_VALUE)
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;

    bool found = true;
    const std::wstring program = safeProgramPath(commandLine, found);
    if (!found) {
        // front() is valid here: `found` becomes false only after safeProgramPath has seen at
        // least one argument.
        writeErr("watchdog: cannot start the command: " + splitCommandLine(commandLine).front()
                 + " is in neither the system folders nor PATH\n");
        return kCannotStart;
    }

    PROCESS_INFORMATION info{};
    // With a null program name CreateProcessW takes the program from the command line itself. The
    // line goes in as a writable buffer because the wide function may modify it.
    if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &info)) {
        writeErr("watchdog: cannot start the command: " + errorText(GetLastError()) + "\n");
        return kCannotStart;
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(info.hProcess, &code))
        code = kExitFailed;
    CloseHandle(info.hProcess);
    // Windows exit codes are unsigned, so a large one turns negative here: 0xC0000005 becomes
    // -1073741819.
    return static_cast<int>(code);
}

namespace {

// Process `pid` opened to wait for its end; nullptr when it cannot be, with
// `status` a success when there is no such process (it has ended).
HANDLE openToWaitFor(std::uint32_t pid, Status &status)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) {
        const DWORD code = GetLastError();
        // OpenProcess reports ERROR_INVALID_PARAMETER for a pid that no process has. Other errors,
        // such as denied access, are real failures. When the process does open, `status` is left
        // untouched.
        status = code == ERROR_INVALID_PARAMETER ? Status::success() : failure(code);
    }
    return process;
}

} // namespace

Status waitForProcessEnd(std::uint32_t pid)
{
    Status status;
    const HANDLE process = openToWaitFor(pid, status);
    if (!process)
        return status;
    const DWORD rc = WaitForSingleObject(process, INFINITE);
    // Read before CloseHandle, which could replace the error of the wait.
    const DWORD code = GetLastError();
    CloseHandle(process);
    return rc == WAIT_OBJECT_0 ? Status::success() : failure(code);
}

// Blocks until process `pid` ends and calls `changed` on this thread after each change to a value
// of the Internet Settings key. It doesn't call it for the state found at the start, nor at all if
// the process has already ended.
Status monitorProxyChanges(std::uint32_t pid, const std::function<void()> &changed)
{
    Status status;
    const HANDLE process = openToWaitFor(pid, status);
    if (!process)
        return status;
    Key key;
    // Creates the key when it is absent, since a notice can only be requested on an existing key.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_NOTIFY, nullptr,
                              key.out(), nullptr);
    // An auto-reset event: the wait that sees it clears it, so one notice leads to one pass of the
    // loop.
    const HANDLE event = rc == ERROR_SUCCESS ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (rc == ERROR_SUCCESS && !event)
        rc = static_cast<LONG>(GetLastError());
    while (rc == ERROR_SUCCESS) {
        // Armed again before each wait: a notice fires once.
        rc = RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
        if (rc != ERROR_SUCCESS)
            break;
        // The process comes first because the wait reports the lowest signalled index. If it ends
        // while a change is also pending, the loop stops without another call.
        const HANDLE handles[2] = {process, event};
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0)
            break;
        if (which != WAIT_OBJECT_0 + 1) {
            rc = static_cast<LONG>(GetLastError());
            break;
        }
        changed();
    }
    if (rc != ERROR_SUCCESS)
        status = failure(static_cast<DWORD>(rc));
    if (event)
        CloseHandle(event);
    CloseHandle(process);
    return status;
}

std::uint32_t currentProcessId()
{
    return GetCurrentProcessId();
}

// ---------------------------------------------------------------- journal file

FileResult readOwnFile(const std::string &path, std::size_t limit, std::string &content, std::string &why)
{
    content.clear();
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, and refused below.
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return FileResult::Missing;
        why = "cannot open: " + errorText(code);
        return FileResult::Refused;
    }
    FileResult result = FileResult::Refused;
    BY_HANDLE_FILE_INFORMATION info{};
    // A path can also open a device or a pipe, which GetFileType sorts out before the attributes
    // are examined.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        why = "not a regular file";
    } else if (info.nFileSizeHigh != 0 || info.nFileSizeLow > limit) {
        why = "larger than " + std::to_string(limit) + " bytes";
    } else {
        // The callback hands over one piece at a time: the byte count, 0 at the end of the file,
        // or -1 after setting `why`.
        result = readAtMost(limit, content, why, [file, &why](char *into, std::size_t room) -> long long {
            DWORD n = 0;
            if (!ReadFile(file, into, static_cast<DWORD>(room), &n, nullptr)) {
                why = "cannot read: " + errorText(GetLastError());
                return -1;
            }
            return n;
        });
    }
    CloseHandle(file);
    // A failed read may leave part of the file behind, which must not reach the caller.
    if (result != FileResult::Read)
        content.clear();
    return result;
}

// A file that is already gone counts as removed, as in deleteValue.
Status removeFile(const std::string &path)
{
    if (DeleteFileW(widen(path).c_str()))
        return Status::success();
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return Status::success();
    return failure(code);
}

std::string currentUserName()
{
    wchar_t name[257];
    DWORD size = 257;
    if (!GetUserNameW(name, &size) || size == 0)
        return {};
    return narrow(std::wstring_view(name, size - 1)); // size counts the terminating zero
}

// Asks the shell for the folder first and falls back to the APPDATA variable. The result is empty
// when neither gives one, so callers must check. It only builds the path and creates no folder.
std::string defaultJournalPath()
{
    // The roaming application data folder. Shell32 is loaded only here, as
    // WinINet is for --refresh: importing it would slow down every run.
    std::wstring folder;
    if (const HMODULE shell = LoadLibraryW(L"shell32.dll")) {
        using GetKnownFolder = HRESULT(WINAPI *)(const GUID &, DWORD, HANDLE, PWSTR *);
        const auto get = reinterpret_cast<GetKnownFolder>(
            reinterpret_cast<void *>(GetProcAddress(shell, "SHGetKnownFolderPath")));
        const HMODULE ole = LoadLibraryW(L"ole32.dll");
        using FreeMemory = void(WINAPI *)(void *);
        const auto release = ole ? reinterpret_cast<FreeMemory>(
                                       reinterpret_cast<void *>(GetProcAddress(ole, "CoTaskMemFree")))
                                 : nullptr;
        // FOLDERID_RoamingAppData
        static const GUID kRoamingAppData = {0x3eb685db, 0x65f9, 0x4cf6, {0xa0, 0x3a, 0xe3, 0xef, 0x65, 0x72, 0x9f, 0x3d}};
        PWSTR path = nullptr;
        // The text is copied into `folder` before the shell's buffer is released below.
        if (get && get(kRoamingAppData, 0, nullptr, &path) == S_OK && path)
            folder = path;
        // The buffer belongs to the COM allocator and must go back through CoTaskMemFree, which is
        // why ole32 is loaded as well.
        if (path && release)
            release(path);
    }
    if (folder.empty()) {
        const DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
        std::wstring value(size, L'\0');
        if (size > 0 && GetEnvironmentVariableW(L"APPDATA", value.data(), size) < size)
            folder = value.c_str();
    }
    if (folder.empty())
        return {};
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return narrow(folder + L"Brivane\\BrivaneVPN\\proxy-journal");
}

void writeOut(std::string_view text)
{
    writeTo(STD_OUTPUT_HANDLE, text);
}

void writeErr(std::string_view text)
{
    writeTo(STD_ERROR_HANDLE, text);
}

// Nothing to do here: writeTo hands text straight to the system and keeps none back for a later
// flush.
void finish() {}

} // namespace watchdog::sys

// Turns the UTF-16 arguments, without the program name, into UTF-8 for runHelper, whose result is
// the exit code. The error mode is set first and is inherited by the programs that runCommandLine
// starts.
int wmain(int argc, wchar_t **argv)
{
    // A background helper: no error dialogs.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(watchdog::sys::narrow(argv[i]));
    return watchdog::runHelper(args);
}
