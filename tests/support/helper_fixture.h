#pragma once

// Puts a helper executable where the client looks for it (next to the test's
// own executable) and forgets the client's cached helper path.

#include "util/platform.h"
#include "util/winutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

inline QString buildDir()
{
    return qEnvironmentVariable("BRIVANE_BUILD_DIR");
}

inline QString besideProgram(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

inline bool copyExecutable(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to)
           && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A private application identity and data home, so that the application-
// support folder is the test's own.
inline void isolateUserFolders(const QTemporaryDir &dir)
{
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Brivane"));
    QCoreApplication::setApplicationName(QStringLiteral("BrivaneVPN"));
}

// A small file's whole content; empty when it cannot be read.
inline QByteArray fileContent(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Replaces a file's content, its folder made first.
inline bool writeFileContent(const QString &file, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size();
}

// The runs the recording helper (support/recording_helper.cpp) has written
// to its log, one argument list each; the log stays.
inline QList<QStringList> recordedRuns(const QString &log)
{
    QFile file(log);
    QList<QStringList> runs;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                runs.append(QString::fromUtf8(line).split(QChar(0x1f)));
        }
    }
    return runs;
}

// The same, and the log starts afresh. A helper still running may write a
// line between the reading and the removal, which is then lost: wait for
// running helpers with recordedRuns() before taking.
inline QList<QStringList> takeRecordedRuns(const QString &log)
{
    QList<QStringList> runs = recordedRuns(log);
    QFile::remove(log);
    return runs;
}

// The recording helper's log and value file inside a test's folder, and the
// variables through which it finds them (children inherit them).
struct RecordingHelper {
    QString log;
    QString values;

    void setUp(const QTemporaryDir &dir)
    {
        log = dir.filePath(QStringLiteral("runs.log"));
        values = dir.filePath(QStringLiteral("values.txt"));
        qputenv("RECORDING_HELPER_LOG", log.toUtf8());
        qputenv("RECORDING_HELPER_VALUES", values.toUtf8());
    }
    QList<QStringList> takeRuns() const { return takeRecordedRuns(log); }
    QList<QStringList> peekRuns() const { return recordedRuns(log); }
    static QString program()
    {
        return buildDir() + QStringLiteral("/tests/") + platform::executableName(QStringLiteral("recording-helper"));
    }
};

} // namespace testsupport
