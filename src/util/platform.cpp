#include "util/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <stdexcept>

namespace platform {
namespace {

#ifdef Q_OS_UNIX
constexpr QFile::Permissions OwnerRights = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions OthersRights = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// Takes every right of the group and of others away.
bool keepToOwner(const QString &path)
{
    const QFile::Permissions rights = QFile::permissions(path);
    return !(rights & OthersRights) || QFile::setPermissions(path, rights & OwnerRights);
}
#endif

} // namespace

bool drawsBundledFlags()
{
#ifdef Q_OS_WIN
    return true;
#elif defined(BRIVANE_DEV_ENVIRONMENT)
    return qEnvironmentVariableIntValue("BRIVANE_DEV_BUNDLED_FLAGS") != 0;
#else
    return false;
#endif
}

QString profile()
{
#ifdef BRIVANE_DEV_ENVIRONMENT
    static const QString name = [] {
        const QString value = qEnvironmentVariable("BRIVANE_DEV_PROFILE");
        static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
        return allowed.match(value).hasMatch() ? value : QString();
    }();
    return name;
#else
    return {};
#endif
}

QString profileSuffix()
{
    const QString name = profile();
    return name.isEmpty() ? QString() : QLatin1Char('-') + name;
}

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
    if (folder.isEmpty())
        throw std::runtime_error("找不到应用数据目录");
#ifdef Q_OS_UNIX
    // The parents as usual; the folder itself is private from its creation
    // on, and one made earlier with wider rights is tightened.
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (!QFileInfo(folder).isDir() || !keepToOwner(folder))
        throw std::runtime_error("找不到应用数据目录");
#else
    // The user's application data is private to the user already.
    if (!QDir().mkpath(folder))
        throw std::runtime_error("找不到应用数据目录");
#endif
    return QDir::toNativeSeparators(folder);
}

bool writePrivateFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
#ifdef Q_OS_UNIX
    if (file.exists() && !keepToOwner(path))
        return false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner))
        return false;
#else
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
#endif
    return file.write(content) == content.size() && file.flush();
}

QString filePath(const QString &folder, const QString &name)
{
    return folder + QDir::separator() + name;
}

} // namespace platform
