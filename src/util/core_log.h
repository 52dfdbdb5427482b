#pragma once

#include "util/rotating_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The proxy core's own output, as the core writes it, in core.log beside the
// support log, and its last lines at hand, so that support can see why a
// core would not start. One per start of the core: each start begins a new
// core.log, the one before becomes core.log.1 (Files in all, FileLimit each,
// as the support log's). The files take whole lines; nothing here raises.
class CoreLog
{
public:
    static constexpr auto FileName = "core.log";
    static constexpr int TailLines = 20;
    // Characters of a line in lastLines(), and bytes after which a line
    // that never ends is taken as one.
    static constexpr qsizetype LineLimit = 1000;
    static constexpr qsizetype PartialLimit = 16 * 1024;

    // The file in `folder`; with none, only the last lines are kept.
    explicit CoreLog(const QString &folder);
    CoreLog(const CoreLog &) = delete;
    CoreLog &operator=(const CoreLog &) = delete;

    // Output as it comes, in pieces of any size.
    void append(const QByteArray &output);
    // The core has ended: a last line without its line break counts too,
    // and the file is closed.
    void finish();

    // Up to TailLines, the newest last, as UTF-8 text.
    QStringList lastLines() const;

private:
    void _keep(const QByteArray &line);

    std::unique_ptr<RotatingFile> _file;
    QByteArray _partial;
    QList<QByteArray> _tail;
};
