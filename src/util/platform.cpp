#include "util/platform.h"

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace platform {

QString executableName(const QString &base)
{
#ifdef Q_OS_WIN
    return base + QLatin1String(".exe");
#else
    return base;
#endif
}

QString coreImageName()
{
    return executableName(QStringLiteral("mihomo"));
}

QString applicationSupportFolder()
{
    // The roaming application data of the user on Windows, the XDG data home
    // elsewhere, each with the organisation and application names.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw std::runtime_error("找不到应用数据目录");
    return QDir::toNativeSeparators(folder);
}

QString filePath(const QString &folder, const QString &name)
{
    return folder + QDir::separator() + name;
}

} // namespace platform
