#pragma once

#include <QString>

#include <cstdio>

// One line of output, written and flushed at once so a reading parent sees it
// without delay. The program's name leads every line.
inline void writeLine(std::FILE* stream, const QString& text)
{
    const QByteArray line = "standin-core: " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

inline void logInfo(const QString& text) { writeLine(stdout, text); }
inline void logError(const QString& text) { writeLine(stderr, text); }
