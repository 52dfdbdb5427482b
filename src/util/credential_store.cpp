#include "util/credential_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#ifdef BRIVANE_HAS_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

#include <memory>

namespace {

// Runs a job to its end. The job may finish inside start() already.
QCoro::Task<> finish(QKeychain::Job &job)
{
    auto finished = std::make_shared<bool>(false);
    QObject::connect(&job, &QKeychain::Job::finished, &job, [finished] { *finished = true; });
    job.start();
    if (!*finished)
        co_await qCoro(&job, &QKeychain::Job::finished);
}

// The name of the entry in the store. The Secret Service keeps the service
// and the key apart; Windows' Credential Manager names an entry by the key
// alone (qtkeychain drops the service there), so the key carries the service
// in front: "Brivane VPN/remembered-password", where a bare key would share
// one entry with every other program and profile that uses the same word.
QString targetName(const CredentialStore::Options &options)
{
#ifdef Q_OS_WIN
    return options.service + QLatin1Char('/') + options.key;
#else
    return options.key;
#endif
}

template<typename JobType>
std::unique_ptr<JobType> makeJob(const CredentialStore::Options &options)
{
    auto job = std::make_unique<JobType>(options.service);
    job->setAutoDelete(false);
    job->setKey(targetName(options));
    return job;
}

// Whether the desktop has no protected store to ask at all. On Windows the
// Credential Manager is always there; on a Linux desktop the store is a
// D-Bus service (the Secret Service, or KWallet where qtkeychain uses it)
// that may be missing, together with the session bus itself.
bool noStore(const QKeychain::Job &job)
{
    if (job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::NotImplemented)
        return true;
#ifdef BRIVANE_HAS_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return true;
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return true;
    const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                               QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    for (const QString &service : services) {
        if (daemon->isServiceRegistered(service).value()
            || (activatable.isValid() && activatable.value().contains(service)))
            return false;
    }
    return true;
#else
    return false;
#endif
}

CredentialStoreError failure(const QKeychain::Job &job, const QString &what)
{
    const bool missing = noStore(job);
    const QString reason = missing ? QStringLiteral("系统没有可用的凭据存储") : job.errorString();
    return CredentialStoreError(QStringLiteral("%1：%2").arg(what, reason), missing);
}

} // namespace

QCoro::Task<std::optional<QString>> CredentialStore::read() const
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(_options);
    co_await finish(*job);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<> CredentialStore::write(QString secret) const
{
    auto job = makeJob<QKeychain::WritePasswordJob>(_options);
    job->setTextData(secret);
    co_await finish(*job);
    if (job->error() != QKeychain::NoError)
        throw failure(*job, QStringLiteral("无法保存密码到系统凭据存储"));
}

QCoro::Task<> CredentialStore::remove() const
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(_options);
    co_await finish(*job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure(*job, QStringLiteral("无法从系统凭据存储删除密码"));
}
