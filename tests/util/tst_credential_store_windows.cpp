// The remembered password in Windows' Credential Manager, as the Windows
// build stores it (run under Wine).
#include "util/credential_store.h"

#include <QCoro/QCoroTask>
#include <QtTest>

#include <windows.h>
#include <wincred.h>

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// The generic credential of that name, read past qtkeychain.
std::optional<QByteArray> credential(const QString &target)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(reinterpret_cast<LPCWSTR>(target.utf16()), CRED_TYPE_GENERIC, 0, &found))
        return std::nullopt;
    QByteArray blob(reinterpret_cast<const char *>(found->CredentialBlob), int(found->CredentialBlobSize));
    CredFree(found);
    return blob;
}

} // namespace

class TestCredentialStoreWindows : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        for (const QString &service : {QStringLiteral("Brivane VPN test"), QStringLiteral("Brivane VPN test-demo")})
            run(CredentialStore({service, QStringLiteral("remembered-password")}).remove());
    }

    // Credential Manager names an entry by its target alone: the service is
    // in its name, so that two profiles (or two programs using the same key)
    // keep two secrets.
    void profilesKeepTheirOwn()
    {
        const CredentialStore mine({QStringLiteral("Brivane VPN test"), QStringLiteral("remembered-password")});
        const CredentialStore demo({QStringLiteral("Brivane VPN test-demo"), QStringLiteral("remembered-password")});

        run(mine.write(QStringLiteral("密码 one")));
        QCOMPARE(run(demo.read()), std::nullopt);
        run(demo.write(QStringLiteral("two")));
        QCOMPARE(run(mine.read()), std::optional<QString>(QStringLiteral("密码 one")));
        QCOMPARE(run(demo.read()), std::optional<QString>(QStringLiteral("two")));

        QVERIFY(credential(QStringLiteral("Brivane VPN test/remembered-password")).has_value());
        QCOMPARE(credential(QStringLiteral("remembered-password")), std::nullopt);

        run(demo.remove());
        QCOMPARE(run(demo.read()), std::nullopt);
        QCOMPARE(run(mine.read()), std::optional<QString>(QStringLiteral("密码 one")));
        run(demo.remove()); // nothing there: no error
    }
};

QTEST_GUILESS_MAIN(TestCredentialStoreWindows)
#include "tst_credential_store_windows.moc"
