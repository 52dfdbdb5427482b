#pragma once

#include <QString>

// What differs between Windows, the product's platform, and Linux, where the
// client is built and tested.
namespace platform {

// "watchdog" → "watchdog.exe" on Windows, unchanged elsewhere.
QString executableName(const QString &base);

// The name of a separate client profile, "" for the user's own. Development
// builds take it from BRIVANE_DEV_PROFILE (letters, digits, "-" and "_"
// only) so that a demo keeps its preferences, application data, remembered
// password and single-instance guard apart from the user's own client.
QString profile();
// "-" and the profile's name, or "" for the user's own profile.
QString profileSuffix();

// The image name of the proxy core: "mihomo.exe" on Windows, "mihomo" elsewhere.
QString coreImageName();

// The per-user application-support folder, created when missing. It holds
// the core's configuration with the service's node credentials, so on Unix it
// is the owner's alone (0700 from its creation; wider rights are taken away).
// Raises std::runtime_error when there is none or it cannot be made private.
QString applicationSupportFolder();

// Replaces the content of the file at `path` with `content`. On Unix the file
// is the owner's alone (0600): created so, or tightened before anything new is
// written to it. False when it cannot be made private or written.
bool writePrivateFile(const QString &path, const QByteArray &content);

// Whether country flags are drawn from the client's own colour font of
// flags: on Windows, whose emoji font has none. Elsewhere the system's emoji
// font draws them as text; development builds draw them from the client's
// font too with BRIVANE_DEV_BUNDLED_FLAGS=1 (for screenshots).
bool drawsBundledFlags();

// Joins a folder and a file name with the platform's separator.
QString filePath(const QString &folder, const QString &name);

} // namespace platform
