#include "startup.h"

#include "api/api_client.h"
#include "engine/mihomo_engine.h"
#include "util/platform.h"
#include "util/preferences.h"
#include "util/winutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace startup {

QString schtasksCommandLine(const QString &helperPath)
{
    return QStringLiteral(R"(schtasks /Create /TN BrivaneVPN-StaleProxyFix /SC ONLOGON /TR "\")") + helperPath
           + QStringLiteral(R"(\" --fix" /F)");
}

QString runEntry(const QString &helperPath)
{
    return QLatin1Char('"') + helperPath + QStringLiteral("\" --fix");
}

QString autostartFile()
{
    // $XDG_CONFIG_HOME/autostart, ~/.config/autostart by default.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/") + QLatin1String(LogonTaskName)
                                 + QStringLiteral(".desktop"));
}

namespace {

// One argument of an Exec line: quoted, with the characters that are special
// inside quotes escaped, then escaped again as a desktop-entry string value;
// "%" is doubled so it is not read as a field code.
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A program's path as the first word of an Exec line: on one line, quoted.
QString execProgram(QString path)
{
    path.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return execArgument(path);
}

} // namespace

QString autostartEntry(const QString &helperPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Comment=Turns off a system proxy that Brivane VPN left on\n"
                          "Exec=%2 --fix\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QLatin1String(LogonTaskName), execProgram(helperPath));
}

// --- starting with the computer ----------------------------------------------

QString startEntryName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Brivane VPN") + platform::profileSuffix();
#else
    return QStringLiteral("brivane-vpn") + platform::profileSuffix();
#endif
}

QString startCommand(const QString &programPath)
{
    return QLatin1Char('"') + programPath + QStringLiteral("\" ") + QLatin1String(AutostartArgument);
}

QString startFile()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/") + startEntryName() + QStringLiteral(".desktop"));
}

QString startFileEntry(const QString &programPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Brivane VPN%1\n"
                          "Comment=Starts Brivane VPN when you log in\n"
                          "Exec=%2 %3\n"
                          "Icon=brivane-vpn\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(platform::profileSuffix(), execProgram(programPath), QLatin1String(AutostartArgument));
}

namespace {

QString programPath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

// The entry is there, whatever it names.
bool startEntryExists()
{
#ifdef Q_OS_WIN
    return QSettings(QString::fromLatin1(RunKey), QSettings::NativeFormat).contains(startEntryName());
#else
    return QFileInfo::exists(startFile());
#endif
}

bool startEntryNames(const QString &program)
{
#ifdef Q_OS_WIN
    // Windows' paths are the same in any case.
    const QSettings run(QString::fromLatin1(RunKey), QSettings::NativeFormat);
    const QVariant value = run.value(startEntryName());
    return value.typeId() == QMetaType::QString
           && value.toString().compare(startCommand(program), Qt::CaseInsensitive) == 0;
#else
    QFile current(startFile());
    return current.open(QIODevice::ReadOnly) && current.readAll() == startFileEntry(program).toUtf8();
#endif
}

// Writes the entry naming the program, or removes it; false when that
// could not be done.
bool writeStartEntry(bool on, const QString &program)
{
#ifdef Q_OS_WIN
    QSettings run(QString::fromLatin1(RunKey), QSettings::NativeFormat);
    if (on)
        run.setValue(startEntryName(), startCommand(program));
    else
        run.remove(startEntryName());
    run.sync();
    return run.status() == QSettings::NoError;
#else
    const QString file = startFile();
    if (!on)
        return !QFileInfo::exists(file) || QFile::remove(file);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(startFileEntry(program).toUtf8());
    return out.commit();
#endif
}

} // namespace

bool startsWithComputer()
{
    return startEntryNames(programPath());
}

bool setStartWithComputer(bool on)
{
    const QString program = programPath();
    if (!writeStartEntry(on, program))
        qWarning("brivane-vpn: the entry that starts the client with the computer could not be %s",
                 on ? "written" : "removed");
    const bool registered = startEntryNames(program);
    try {
        Preferences().setInteger(QString::fromLatin1(StartWithComputerKey), registered ? 1 : 0);
    } catch (const PreferencesError &error) {
        qWarning("brivane-vpn: %s", error.what());
    }
    return registered;
}

void repairStartWithComputer()
{
    const bool on = Preferences().integer(QString::fromLatin1(StartWithComputerKey)).value_or(0) != 0;
    const QString program = programPath();
    // Nothing is written while the entry already is what the choice asks
    // for: the window waits for this step.
    if (on ? startEntryNames(program) : !startEntryExists())
        return;
    writeStartEntry(on, program);
}

QCoro::Task<> ensureLoginSelfHeal()
{
    try {
        const QString helper = WinUtil::exe();
        // No helper, no repair: an entry would run nothing.
        if (!QFileInfo(helper).isExecutable())
            co_return;
#ifdef Q_OS_WIN
        const int created = co_await WinUtil::run(schtasksCommandLine(helper));
        const bool task = created == 0;
        QSettings run(QString::fromLatin1(RunKey), QSettings::NativeFormat);
        if (task)
            run.remove(QLatin1String(LogonTaskName));
        else
            run.setValue(QLatin1String(LogonTaskName), runEntry(helper));
        run.sync();
        try {
            Preferences().setText(QString::fromLatin1(LogonRepairKey),
                                  task ? QStringLiteral("task") : QStringLiteral("run"));
        } catch (const PreferencesError &error) {
            qWarning("brivane-vpn: %s", error.what());
        }
#else
        const QString file = autostartFile();
        const QByteArray entry = autostartEntry(helper).toUtf8();
        // An entry that already names this helper is left as it is: the
        // window waits for this step, and a rewrite waits for the disk.
        if (QFile current(file); current.open(QIODevice::ReadOnly) && current.readAll() == entry)
            co_return;
        if (!QDir().mkpath(QFileInfo(file).absolutePath()))
            co_return;
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            co_return;
        out.write(entry);
        out.commit();
#endif
    } catch (const std::exception &) {
        // No helper path (no application-support folder): nothing to repair with.
    }
}

QCoro::Task<std::unique_ptr<ApiClient>> prepare()
{
    co_await MihomoEngine::cleanupStaleProxy();
    co_await ensureLoginSelfHeal();
    repairStartWithComputer();
    auto client = std::make_unique<ApiClient>();
    co_await client->loadToken();
    try {
        co_await client->clearStoredToken();
    } catch (const PreferencesError &error) {
        // No token is ever stored, and the client holds none now: a store
        // that cannot be written does not keep the window from opening.
        qWarning("brivane-vpn: %s", error.what());
    }
    co_return client;
}

} // namespace startup
