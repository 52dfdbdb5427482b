#pragma once

#include "util/message_exception.h"
#include "util/platform.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The protected store refused to keep or drop the entry (a locked keyring,
// access denied). Its message says so in the user's words.
class CredentialStoreError : public MessageException
{
public:
    CredentialStoreError(QString message, bool noStore)
        : MessageException(std::move(message)), _noStore(noStore)
    {
    }

    // The computer has no protected store at all (a Linux desktop without a
    // secret service), rather than one that refused.
    bool noStore() const noexcept { return _noStore; }

private:
    bool _noStore;
};

// One secret of the current user in the operating system's protected store:
// a generic credential in the Windows Credential Manager, an item of the
// Secret Service elsewhere. Never written anywhere in the clear.
//
// The operations may be left running when their caller goes away: they do
// not touch the store object after their first wait.
class CredentialStore
{
public:
    struct Options {
        QString service = QStringLiteral("Brivane VPN") + platform::profileSuffix();
        QString key = QStringLiteral("remembered-password");
    };

    CredentialStore() = default;
    explicit CredentialStore(Options options) : _options(std::move(options)) {}

    // The secret; nullopt when none is stored or the store cannot be read.
    QCoro::Task<std::optional<QString>> read() const;
    // Raise CredentialStoreError when the store refuses or does not exist.
    // Removing a secret that is not there is no error.
    QCoro::Task<> write(QString secret) const;
    QCoro::Task<> remove() const;

    const Options &options() const { return _options; }

private:
    Options _options;
};
