#include "pages/login_page.h"

#include "api/api_client.h"
#include "util/preferences.h"
#include "util/support_log.h"
#include "util/url_opener.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

namespace {

const QString InputMessage = QStringLiteral("请输入邮箱和至少 4 位密码");

// Fire and forget: a step that nobody waits for keeps its failures to itself.
QCoro::Task<> detached(QCoro::Task<> step)
{
    try {
        co_await std::move(step);
    } catch (const std::exception &error) {
        qWarning("brivane-vpn: %s", error.what());
    }
}

} // namespace

LoginPageState::LoginPageState(ApiClient &client, QObject *parent)
    : LoginPageState(client, CredentialStore(), parent)
{
}

LoginPageState::LoginPageState(ApiClient &client, CredentialStore credentials, QObject *parent)
    : QObject(parent)
    , _client(client)
    , _credentials(std::move(credentials))
{
}

LoginPageState::~LoginPageState() = default;

void LoginPageState::setEmail(const QString &email)
{
    if (_email == email)
        return;
    _email = email;
    emit emailChanged();
}

void LoginPageState::setPassword(const QString &password)
{
    if (_password == password)
        return;
    _password = password;
    emit passwordChanged();
}

void LoginPageState::setRemember(bool remember)
{
    if (_remember == remember)
        return;
    _remember = remember;
    emit rememberChanged();
}

void LoginPageState::_setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    emit busyChanged();
}

void LoginPageState::_setError(std::optional<QString> error)
{
    if (_error == error)
        return;
    _error = std::move(error);
    emit errorChanged();
}

void LoginPageState::loadRemembered()
{
    if (_rememberedLoaded)
        return;
    _rememberedLoaded = true;
    detached(_loadRemembered());
}

void LoginPageState::submit()
{
    // The main button ignores taps while busy; so does a press that reaches
    // the screen another way.
    if (_busy)
        return;
    detached(_submit());
}

void LoginPageState::openRegister()
{
    detached(_openRegister());
}

void LoginPageState::openReset()
{
    detached(_openReset());
}

QCoro::Task<> LoginPageState::_loadRemembered()
{
    QPointer self(this);
    const CredentialStore credentials = _credentials;
    Preferences preferences;
    const std::optional<QString> email = preferences.text(QString::fromLatin1(RememberEmailKey));
    std::optional<QString> password = co_await credentials.read();

    const QString legacyKey = QString::fromLatin1(LegacyPasswordKey);
    if (preferences.contains(legacyKey)) {
        const std::optional<QString> legacy = preferences.text(legacyKey);
        if (legacy && !legacy->isEmpty() && (!password || password->isEmpty())) {
            try {
                co_await credentials.write(*legacy);
            } catch (const CredentialStoreError &) {
                // Shown this once all the same; the next login with the box
                // ticked stores it again.
            }
            password = legacy;
        }
        // Never left in the clear, whether or not it could be moved.
        try {
            preferences.remove(legacyKey);
        } catch (const PreferencesError &) {
        }
    }

    if (!self)
        co_return;
    if (email && !email->isEmpty())
        setEmail(*email);
    if (password && !password->isEmpty())
        setPassword(*password);
    emit rememberedLoaded();
}

QCoro::Task<> LoginPageState::_submit()
{
    QPointer self(this);
    _setBusy(true);
    _unreachable = false;
    _setError(std::nullopt);

    ApiClient &client = _client;
    const QString email = _email.trimmed();
    const QString password = _password; // remembered as typed
    const bool remember = _remember;
    QElapsedTimer clock;
    clock.start();
    std::optional<QString> failure;
    bool unreachable = false;
    bool signedIn = false;
    try {
        // Counted in UTF-16 code units, blanks included.
        if (email.isEmpty() || password.size() < MinPasswordLength)
            throw ApiException(InputMessage);
        co_await client.login(email, password.trimmed());
        if (!self)
            co_return;
        co_await _saveRemembered(email, password);
        signedIn = true;
    } catch (const ServiceUnreachable &error) {
        failure = displayText(error);
        unreachable = true;
    } catch (const std::exception &error) {
        failure = displayText(error);
    }
    // What the outcome was, never with whom: the e-mail and the password
    // stay out of the log.
    if (signedIn)
        SupportLog::write("login", QStringLiteral("signed in in %1 ms on host %2%3")
                                       .arg(clock.elapsed())
                                       .arg(client.domainIndex())
                                       .arg(remember ? QStringLiteral(", remembered") : QString()));
    else if (failure)
        SupportLog::write("login", QStringLiteral("not signed in after %1 ms: ").arg(clock.elapsed()) + *failure);
    if (!self)
        co_return;
    if (signedIn) {
        // The main screen replaces this one, which is then no longer shown.
        emit loggedIn();
        co_return;
    }
    _unreachable = unreachable;
    _setError(failure);
    _setBusy(false);
}

QCoro::Task<> LoginPageState::_saveRemembered(QString email, QString password)
{
    const CredentialStore credentials = _credentials;
    Preferences preferences;
    if (_remember) {
        preferences.setText(QString::fromLatin1(RememberEmailKey), email);
        try {
            co_await credentials.write(password);
        } catch (const CredentialStoreError &error) {
            // A desktop without any protected store: the e-mail is
            // remembered, the password is not, and the login stands. A
            // store that refused is a failure like any other.
            if (!error.noStore())
                throw;
        }
    } else {
        preferences.remove(QString::fromLatin1(RememberEmailKey));
        try {
            co_await credentials.remove();
        } catch (const CredentialStoreError &error) {
            if (!error.noStore())
                throw;
        }
        preferences.remove(QString::fromLatin1(LegacyPasswordKey));
    }
}

QString LoginPageState::websitePage(const QString &path) const
{
    return _client.websitePage(path);
}

QCoro::Task<> LoginPageState::_openRegister()
{
    co_await UrlOpener::tryOpen(websitePage(QStringLiteral("/register")));
}

QCoro::Task<> LoginPageState::_openReset()
{
    co_await UrlOpener::tryOpen(websitePage(QStringLiteral("/reset-password")));
}
