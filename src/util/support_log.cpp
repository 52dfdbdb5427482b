/*
 * Keeps the support log: one shared State holds the open file, the scrubber and the last entry.
 * Text from write() and from Qt's message handler meets in writeLine(), which scrubs it, folds it
 * onto one line, then either counts it as a repeat or passes it to put(). A pending repeat count
 * is written when a different entry arrives or at close(). While no file is open lines are
 * dropped, so open() has to succeed first.
 */
#include "util/support_log.h"

#include "util/log_scrubber.h"
#include "util/platform.h"
#include "util/rotating_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cstring>
#include <exception>
#include <memory>

namespace {

// A null `file` means that no log is open. The scrubber is not reset by open() or close(), so a
// secret registered before the log is opened still applies to it.
struct State {
    std::unique_ptr<RotatingFile> file;
    QString folder;
    LogScrubber scrubber;
    // The last line's category and text, and how often it came again since.
    QString last;
    int repeats = 0;
    QDateTime lastRepeat;
    // Set while writeLine() works: a Qt message raised by that work comes back through qtMessage()
    // and would otherwise recurse or disturb `last` and `repeats`.
    bool writing = false;
    bool capturing = false;
    QtMessageHandler previous = nullptr;
};

State &state()
{
    static State instance;
    return instance;
}

QString timeStamp(const QDateTime &time)
{
    // With the offset written out, whatever the local time's rules.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The text on one line: line breaks and other control characters written
// as escapes, cut at LineLimit.
QString oneLine(const QString &text)
{
    QString line;
    // The 8 spare characters cover the worst case: at 1999 characters an escape adds 6, then the
    // ellipsis 1, which makes 2006.
    line.reserve(std::min(text.size(), SupportLog::LineLimit) + 8);
    for (const QChar c : text) {
        // The cut may fall between the halves of a surrogate pair; the lone first half is dropped
        // so that the line stays valid when turned into UTF-8.
        if (line.size() >= SupportLog::LineLimit) {
            if (line.back().isHighSurrogate())
                line.chop(1);
            line += QChar(0x2026);
            break;
        }
        if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            line += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            line += QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            line += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

// Needs an open file. Text and line break go in one append, so a rotation cannot split a line; a
// failed append is ignored and the line lost.
void put(State &s, const QString &line)
{
    s.file->append((line + QLatin1Char('\n')).toUtf8());
}

// Writes down how often the last line came again, if it did.
void putRepeats(State &s)
{
    if (s.repeats == 0)
        return;
    const QString text = s.repeats == 1
                             ? QStringLiteral("the line above once more at %1").arg(timeStamp(s.lastRepeat))
                             : QStringLiteral("the line above %1 more times, the last at %2")
                                   .arg(s.repeats)
                                   .arg(timeStamp(s.lastRepeat));
    // Carries the time of the last repeat rather than of this write, so that times in the file
    // stay in order. An entry logged three times in a row gives one line and "2 more times".
    put(s, SupportLog::formatLine(s.lastRepeat, QStringLiteral("log"), text));
    s.repeats = 0;
}

void writeLine(const QString &category, const QString &text)
{
    State &s = state();
    if (!s.file || s.writing)
        return;
    s.writing = true;
    // Scrubbed first, while a secret is still in one piece; escaping or cutting could change it so
    // that it no longer matches.
    const QString clean = oneLine(s.scrubber.scrubbed(text));
    const QDateTime now = QDateTime::currentDateTime();
    // The time is left out, or no two entries would compare equal; the category is kept, so the
    // same text under another category is a new line.
    const QString entry = category + QLatin1Char(' ') + clean;
    if (entry == s.last) {
        ++s.repeats;
        s.lastRepeat = now;
    } else {
        // Must come before the new line is put, since its text speaks of "the line above".
        putRepeats(s);
        s.last = entry;
        put(s, SupportLog::formatLine(now, category, clean));
    }
    s.writing = false;
}

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

void qtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    State &s = state();
    if (type != QtDebugMsg) {
        QString text = QString::fromLatin1(levelWord(type));
        if (context.category && std::strcmp(context.category, "default") != 0)
            text += QLatin1Char(' ') + QString::fromUtf8(context.category);
        text += QLatin1String(": ") + message;
        QCoreApplication *application = QCoreApplication::instance();
        if (!application || QThread::currentThread() == application->thread()) {
            writeLine(QStringLiteral("qt"), text);
        } else if (type != QtFatalMsg) {
            // The log is the event loop's alone; a fatal message from
            // another thread ends the program before it could get there.
            QMetaObject::invokeMethod(
                application, [text] { writeLine(QStringLiteral("qt"), text); }, Qt::QueuedConnection);
        }
    }
    // Debug messages, which skip the log, are passed on here too.
    if (s.previous)
        s.previous(type, context, message);
}

} // namespace

QString SupportLog::defaultFolder()
{
    QString folder;
    try {
        folder = platform::filePath(platform::applicationSupportFolder(), QString::fromLatin1(FolderName));
    } catch (const std::exception &) {
        return {};
    }
    // Creates the last folder only. The check after it decides the result, so a folder that
    // something else created in the meantime counts as well.
    if (!QFileInfo(folder).isDir())
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(folder).isDir() ? folder : QString();
}

bool SupportLog::open(const QString &folder)
{
    // Closing comes first, so a failed open leaves no log rather than the former one.
    close();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    auto file = std::make_unique<RotatingFile>(platform::filePath(folder, QString::fromLatin1(FileName)), FileLimit,
                                               Files);
    if (!file->open())
        return false;
    State &s = state();
    s.file = std::move(file);
    s.folder = folder;
    return true;
}

void SupportLog::close()
{
    State &s = state();
    if (s.capturing) {
        qInstallMessageHandler(s.previous);
        s.capturing = false;
        s.previous = nullptr;
    }
    if (s.file) {
        // The count has to be written while the file is still there; the reset below would lose
        // it.
        putRepeats(s);
        s.file.reset();
    }
    s.folder.clear();
    s.last.clear();
    s.repeats = 0;
}

bool SupportLog::isOpen()
{
    return state().file != nullptr;
}

QString SupportLog::folder()
{
    const State &s = state();
    return s.file ? s.folder : defaultFolder();
}

void SupportLog::write(const char *category, const QString &text)
{
    if (!state().file)
        return;
    writeLine(QString::fromLatin1(category), text);
}

void SupportLog::keepOut(const QString &secret)
{
    state().scrubber.keepOut(secret);
}

void SupportLog::captureQtMessages()
{
    State &s = state();
    // Installing twice would make qtMessage() its own `previous`, and each message would then call
    // it without end.
    if (s.capturing)
        return;
    s.previous = qInstallMessageHandler(qtMessage);
    s.capturing = true;
}

QString SupportLog::formatLine(const QDateTime &time, const QString &category, const QString &text)
{
    return timeStamp(time) + QStringLiteral(" [") + category + QStringLiteral("] ") + text;
}
