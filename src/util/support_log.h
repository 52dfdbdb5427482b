#pragma once

#include <QString>

class QDateTime;

// The client's own log, for support: what the client did and what went
// wrong, one line each, in a few small files in the "logs" folder of the
// application-support folder, beside the core's own output (core.log).
//
// A line is the local time (ISO 8601, milliseconds, offset from UTC), the
// category in brackets and the text:
//     2026-05-01T10:00:00.123+08:00 [connect] connected in 1320 ms
// The log is opened once, at the program's start; until then, and in
// programs that never open it (the tests of other parts), writing costs
// nothing and writes nothing. brivane.log takes FileLimit at most; then it
// becomes brivane.log.1 and brivane.log.1 becomes brivane.log.2 (Files in
// all). Every line reaches the disk as it is written; a line that cannot be
// written is dropped, and nothing here raises.
//
// No secret is ever handed to the log: no password, token, control secret,
// invite code or e-mail address. As a second guard every line goes through a
// LogScrubber, which callers tell about the secrets they hold (keepOut). A
// line that only repeats the one before is counted, not written again.
//
// Everything runs on the event loop's thread; Qt's messages from other
// threads are passed to it.
class SupportLog
{
public:
    static constexpr auto FolderName = "logs";
    static constexpr auto FileName = "brivane.log";
    static constexpr qint64 FileLimit = 1024 * 1024;
    static constexpr int Files = 3;
    // Characters of one line's text; longer ones are cut.
    static constexpr qsizetype LineLimit = 2000;

    SupportLog() = delete;

    // The application-support folder's "logs" folder, created when missing
    // (the owner's alone on Unix); "" when there is none.
    static QString defaultFolder();

    // Opens the log in the folder (created when missing), in place of any
    // open one. False, with no log open, when the file cannot be opened.
    static bool open(const QString &folder);
    static void close();
    static bool isOpen();
    // The open log's folder, else defaultFolder().
    static QString folder();

    // One line; nothing when no log is open. `category` is one short word:
    // start, login, api, connect, alive, engine, core, helper, tray, qt.
    static void write(const char *category, const QString &text);

    // A secret the scrubber takes out of every line from now on.
    static void keepOut(const QString &secret);

    // Qt's messages (information, warnings and worse; not debug output) go
    // to the log as well, under "qt", until close(); the handler that was in
    // place before still gets them.
    static void captureQtMessages();

    // The line as it is written, without its line break.
    static QString formatLine(const QDateTime &time, const QString &category, const QString &text);
};
