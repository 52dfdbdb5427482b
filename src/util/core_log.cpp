#include "util/core_log.h"

#include "util/platform.h"
#include "util/support_log.h"

CoreLog::CoreLog(const QString &folder)
{
    if (folder.isEmpty())
        return;
    _file = std::make_unique<RotatingFile>(platform::filePath(folder, QString::fromLatin1(FileName)),
                                           SupportLog::FileLimit, SupportLog::Files);
    _file->rotate();
}

void CoreLog::_keep(const QByteArray &line)
{
    QByteArray kept = line.left(LineLimit * 4); // UTF-8: up to four bytes a character
    if (kept.endsWith('\r'))
        kept.chop(1);
    _tail.append(kept);
    if (_tail.size() > TailLines)
        _tail.removeFirst();
}

void CoreLog::append(const QByteArray &output)
{
    _partial += output;
    // The whole lines of this piece go to the file in one write.
    const qsizetype whole = _partial.lastIndexOf('\n') + 1;
    QByteArray lines = _partial.left(whole);
    _partial.remove(0, whole);
    if (_partial.size() > PartialLimit) {
        lines += _partial + '\n';
        _partial.clear();
    }
    if (lines.isEmpty())
        return;
    if (_file)
        _file->append(lines);
    qsizetype start = 0;
    for (qsizetype end = lines.indexOf('\n'); end >= 0; end = lines.indexOf('\n', start)) {
        _keep(lines.mid(start, end - start));
        start = end + 1;
    }
}

void CoreLog::finish()
{
    if (!_partial.isEmpty())
        append(QByteArrayLiteral("\n"));
    // Closed, so that the next start's log can move it along (Windows
    // moves no file that is open).
    if (_file)
        _file->close();
}

QStringList CoreLog::lastLines() const
{
    QStringList lines;
    for (const QByteArray &line : _tail)
        lines.append(QString::fromUtf8(line).left(LineLimit));
    return lines;
}
