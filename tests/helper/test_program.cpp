// A small program the helper tests start under chosen image names, built for
// Linux and (with mingw-w64) for Windows.
//   test_program sleep     prints its process id and a line feed, then sleeps until ended
//   test_program exit N    exits with code N
//   test_program args ...  prints each argument on a line of its own (UTF-8)
//   test_program user      prints the login name the helper compares (and a line feed)
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef UNICODE
#define UNICODE
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static void print(const std::string &text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

static std::string utf8(const wchar_t *text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), n, nullptr, nullptr);
    return result;
}

static unsigned long processId()
{
    return GetCurrentProcessId();
}

static std::string userName()
{
    wchar_t name[257];
    DWORD size = 257;
    return GetUserNameW(name, &size) ? utf8(name) : std::string();
}

static void sleepForever()
{
    for (;;)
        Sleep(INFINITE);
}

static int run(const std::vector<std::string> &args);

int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(utf8(argv[i]));
    return run(args);
}
#else
#include <pwd.h>
#include <unistd.h>

static void print(const std::string &text)
{
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0)
        return;
}

static unsigned long processId()
{
    return static_cast<unsigned long>(getpid());
}

static std::string userName()
{
    const passwd *pw = getpwuid(geteuid());
    return pw && pw->pw_name ? pw->pw_name : "";
}

static void sleepForever()
{
    for (;;)
        pause();
}

static int run(const std::vector<std::string> &args);

int main(int argc, char **argv)
{
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

static int run(const std::vector<std::string> &args)
{
    if (args.size() == 1 && args[0] == "sleep") {
        print(std::to_string(processId()) + "\n");
        sleepForever();
    }
    if (args.size() == 2 && args[0] == "exit")
        return std::stoi(args[1]);
    if (!args.empty() && args[0] == "args") {
        for (std::size_t i = 1; i < args.size(); ++i)
            print(args[i] + "\n");
        return 0;
    }
    if (args.size() == 1 && args[0] == "user") {
        print(userName() + "\n");
        return 0;
    }
    print("usage: test_program sleep | exit N | args ... | user\n");
    return 2;
}
