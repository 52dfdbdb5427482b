#include "startup.h"

#include "api/api_client.h"
#include "engine/mihomo_engine.h"
#include "util/preferences.h"
#include "util/winutil.h"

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

} // namespace

QString autostartEntry(const QString &helperPath)
{
    QString path = helperPath;
    path.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Comment=Turns off a system proxy that Brivane VPN left on\n"
                          "Exec=%2 --fix\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QLatin1String(LogonTaskName), execArgument(path));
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
