#pragma once

#include <QString>

// What differs between Windows, the product's platform, and Linux, where the
// client is built and tested.
namespace platform {

// "watchdog" → "watchdog.exe" on Windows, unchanged elsewhere.
QString executableName(const QString &base);

// The image name of the proxy core: "mihomo.exe" on Windows, "mihomo" elsewhere.
QString coreImageName();

// The per-user application-support folder, created when missing. Raises
// std::runtime_error when there is none.
QString applicationSupportFolder();

// Joins a folder and a file name with the platform's separator.
QString filePath(const QString &folder, const QString &name);

} // namespace platform
