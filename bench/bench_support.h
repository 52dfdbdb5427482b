#pragma once

// Shared by the benchmarks: where the build is, and how a figure is taken.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <vector>

namespace bench {

// The build folder: BRIVANE_BUILD_DIR, else the parent of the benchmark's own.
inline QString buildDir()
{
    const QString fromEnv = qEnvironmentVariable("BRIVANE_BUILD_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).canonicalFilePath();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds that f takes.
template<typename F>
double timeMs(F &&f)
{
    QElapsedTimer clock;
    clock.start();
    f();
    return clock.nsecsElapsed() / 1e6;
}

} // namespace bench
