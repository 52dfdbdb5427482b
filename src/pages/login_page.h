#pragma once

#include "util/credential_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ApiClient;

// The state of the login screen: the two fields, the check box, the busy
// flag and the error line, and what the screen does. The view draws it and
// forwards input; nothing else decides anything.
//
// The screen signs the user in with the program's one ApiClient and, when
// asked to, remembers the e-mail in the preference store and the password
// in the protected credential store for the next start. It may go away
// while a step waits (the window closing, the main screen replacing it):
// the step then skips its remaining updates.
class LoginPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes a state for each login screen")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY rememberChanged FINAL)
    // The error line: shown while hasError, with the text error.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged FINAL)

public:
    static constexpr auto RememberEmailKey = "ovrin_remember_email";
    // Where earlier versions kept the password in the clear; moved to the
    // protected store and deleted.
    static constexpr auto LegacyPasswordKey = "ovrin_remember_password";
    static constexpr int MinPasswordLength = 4;

    explicit LoginPageState(ApiClient &client, QObject *parent = nullptr);
    LoginPageState(ApiClient &client, CredentialStore credentials, QObject *parent = nullptr);
    ~LoginPageState() override;

    QString email() const { return _email; }
    void setEmail(const QString &email);
    QString password() const { return _password; }
    void setPassword(const QString &password);
    bool busy() const { return _busy; }
    bool remember() const { return _remember; }
    void setRemember(bool remember);
    QString error() const { return _error.value_or(QString()); }
    bool hasError() const { return _error.has_value(); }
    // The error line says that no host of the service answered (rather
    // than that the service refused the login).
    bool unreachable() const { return _unreachable; }

    // What the view forwards. loadRemembered runs once per screen, when it is
    // first shown; submit starts nothing while a login runs.
    Q_INVOKABLE void loadRemembered();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void openRegister();
    Q_INVOKABLE void openReset();

    // The website's page on the host through which the service is reached
    // now: "https://<host>" + path.
    QString websitePage(const QString &path) const;

signals:
    void emailChanged();
    void passwordChanged();
    void busyChanged();
    void rememberChanged();
    void errorChanged();
    // The user is signed in: the main screen takes this screen's place.
    void loggedIn();
    // loadRemembered has put whatever was remembered into the fields.
    void rememberedLoaded();

private:
    friend class LoginPageTest;

    QCoro::Task<> _loadRemembered();
    QCoro::Task<> _submit();
    // Stores the credentials of a successful login, or forgets any.
    QCoro::Task<> _saveRemembered(QString email, QString password);
    QCoro::Task<> _openRegister();
    QCoro::Task<> _openReset();

    void _setBusy(bool busy);
    void _setError(std::optional<QString> error);

    ApiClient &_client;
    CredentialStore _credentials;
    QString _email;
    QString _password;
    bool _busy = false;
    std::optional<QString> _error;
    bool _unreachable = false;
    bool _remember = true;
    bool _rememberedLoaded = false;
};
