// The login screen's state against the local service, with the protected
// store of a private D-Bus session: a real keyring where there is one, none
// at all in the run that starts its bus without any service.
#include "api/api_client.h"
#include "pages/login_page.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "util/preferences.h"

#include "dev_service.h"
#include "failing_hosts.h"
#include "local_ca.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");
const QString InputMessage = QString::fromUtf8("请输入邮箱和至少 4 位密码");
const QString NetworkFailure = QString::fromUtf8("网络连接失败，请检查网络后重试");

} // namespace

class LoginPageTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;
    std::unique_ptr<ApiClient> _client;
    CredentialStore _credentials{{QStringLiteral("Brivane VPN test %1").arg(QCoreApplication::applicationPid()),
                                  QStringLiteral("remembered-password")}};
    bool _secretService = false;

    std::unique_ptr<ApiClient> client(const QStringList &hosts)
    {
        ApiClient::Options options;
        options.hosts = hosts;
        options.attemptTimeout = 3s;
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _dir.filePath(QStringLiteral("api.ini"));
        return std::make_unique<ApiClient>(options);
    }

    std::unique_ptr<LoginPageState> page() { return std::make_unique<LoginPageState>(*_client, _credentials); }

    // What the service was sent in the login requests, as JSON.
    QList<nlohmann::json> loginRequests() const
    {
        QList<nlohmann::json> bodies;
        for (const auto &request : _service->requests())
            if (request.path == "/api/v1/auth/login")
                bodies.append(nlohmann::json::parse(request.body.toStdString()));
        return bodies;
    }

    std::optional<QString> storedPassword() { return runTask(_credentials.read()); }
    static std::optional<QString> stored(const char *key) { return Preferences().text(QString::fromLatin1(key)); }

    // A login as the user makes it, awaited.
    void submit(LoginPageState &state, const QString &email, const QString &password)
    {
        state.setEmail(email);
        state.setPassword(password);
        runTask(state._submit());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _ca = std::make_unique<devservice::LocalCa>();
        // Whether this run has a protected store: it answers a write.
        try {
            runTask(_credentials.write(QStringLiteral("probe")));
            runTask(_credentials.remove());
            _secretService = true;
        } catch (const CredentialStoreError &error) {
            QVERIFY2(error.noStore(), qPrintable(error.message()));
        }
    }

    void init()
    {
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        _service->addAccount(DemoEmail, DemoPassword, QStringLiteral("token-demo"),
                             devservice::DevService::demoMeData());
        _client = client({_service->hostPort()});
        Preferences prefs;
        prefs.remove(QString::fromLatin1(LoginPageState::RememberEmailKey));
        prefs.remove(QString::fromLatin1(LoginPageState::LegacyPasswordKey));
        if (_secretService)
            runTask(_credentials.remove());
    }

    void cleanup()
    {
        _client.reset();
        _service.reset();
    }

    void startValues()
    {
        auto state = page();
        QCOMPARE(state->email(), QString());
        QCOMPARE(state->password(), QString());
        QVERIFY(!state->busy());
        QVERIFY(!state->hasError());
        QVERIFY(state->remember());
    }

    // A good login signs the client in, remembers the e-mail without its
    // blanks and the password as typed, and hands over to the main screen.
    void success()
    {
        if (!_secretService)
            QSKIP("needs a protected store");
        auto state = page();
        QSignalSpy loggedIn(state.get(), &LoginPageState::loggedIn);
        QSignalSpy busy(state.get(), &LoginPageState::busyChanged);
        submit(*state, "  " + DemoEmail + " ", " " + DemoPassword + "  ");

        QCOMPARE(loggedIn.size(), 1);
        QVERIFY(_client->hasToken());
        QVERIFY(!state->hasError());
        QCOMPARE(busy.size(), 1); // set for the attempt; the screen is gone after it
        const auto bodies = loginRequests();
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(QString::fromStdString(bodies[0]["email"].get<std::string>()), DemoEmail);
        QCOMPARE(QString::fromStdString(bodies[0]["password"].get<std::string>()), DemoPassword);
        QCOMPARE(stored(LoginPageState::RememberEmailKey), DemoEmail);
        QCOMPARE(storedPassword(), " " + DemoPassword + "  ");

        // The next login screen shows them, with the box ticked.
        auto next = page();
        runTask(next->_loadRemembered());
        QCOMPARE(next->email(), DemoEmail);
        QCOMPARE(next->password(), " " + DemoPassword + "  ");
        QVERIFY(next->remember());
    }

    // Failures leave the screen as it was, with the error line; nothing is
    // stored, and the next attempt clears the line as it starts.
    void failures_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests");

        QTest::newRow("refused by the service") << DemoEmail << "wrong-password" << true
                                                << QString::fromUtf8("邮箱或密码错误") << 1;
        QTest::newRow("no host reachable") << DemoEmail << DemoPassword << false << NetworkFailure << 0;
        QTest::newRow("empty e-mail") << "" << DemoPassword << true << InputMessage << 0;
        QTest::newRow("e-mail of blanks") << "   " << DemoPassword << true << InputMessage << 0;
        QTest::newRow("password of three") << DemoEmail << "abc" << true << InputMessage << 0;
        // Counted in UTF-16 code units: one emoji is two.
        QTest::newRow("emoji and one letter") << DemoEmail << QString::fromUtf8("😀a") << true << InputMessage << 0;
    }

    void failures()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, reachable);
        QFETCH(QString, message);
        QFETCH(int, requests);
        if (!reachable) {
            devservice::FailingHosts failing(*_ca);
            _client = client({failing.refusedHost()});
        }
        auto state = page();
        QSignalSpy loggedIn(state.get(), &LoginPageState::loggedIn);
        submit(*state, email, password);

        QCOMPARE(state->error(), message);
        QVERIFY(state->hasError());
        QVERIFY(!state->busy());
        QCOMPARE(loggedIn.size(), 0);
        QCOMPARE(loginRequests().size(), requests);
        QCOMPARE(state->email(), email);
        QCOMPARE(state->password(), password);
        QVERIFY(!_client->hasToken());
        QCOMPARE(stored(LoginPageState::RememberEmailKey), std::nullopt);

        // The next attempt clears the line at once, before it waits.
        QSignalSpy errors(state.get(), &LoginPageState::errorChanged);
        state->setEmail(DemoEmail);
        state->setPassword("short");
        _service->setResponseDelay(300);
        state->submit();
        QVERIFY(state->busy());
        QVERIFY(!state->hasError());
        QTRY_VERIFY(!state->busy());
    }

    // Four code units pass the check, blanks included; the service gets the
    // password without its surrounding blanks.
    void lengthCountsBlanks_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sent");
        QTest::newRow("two blanks, two letters") << " ab " << "ab";
        QTest::newRow("two emoji") << QString::fromUtf8("😀😀") << QString::fromUtf8("😀😀");
    }

    void lengthCountsBlanks()
    {
        QFETCH(QString, password);
        QFETCH(QString, sent);
        auto state = page();
        submit(*state, DemoEmail, password);
        const auto bodies = loginRequests();
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(QString::fromStdString(bodies[0]["password"].get<std::string>()), sent);
        QVERIFY(state->error() != InputMessage);
    }

    // While a login runs, a second submit starts nothing.
    void busyGuard()
    {
        _service->setResponseDelay(500);
        auto state = page();
        QSignalSpy loggedIn(state.get(), &LoginPageState::loggedIn);
        state->setEmail(DemoEmail);
        state->setPassword(DemoPassword);
        state->setRemember(false);
        state->submit();
        QVERIFY(state->busy());
        state->submit();
        state->submit();
        QTRY_COMPARE(loggedIn.size(), 1);
        QCOMPARE(loginRequests().size(), 1);
    }

    // With the box unticked every remembered value goes, the old plain
    // password included; the next screen is empty with the box ticked.
    void untickedForgets()
    {
        Preferences prefs;
        prefs.setText(QString::fromLatin1(LoginPageState::RememberEmailKey), "old@brivane.test");
        if (_secretService)
            runTask(_credentials.write("old-password"));
        auto state = page();
        state->setRemember(false);
        QSignalSpy loggedIn(state.get(), &LoginPageState::loggedIn);
        submit(*state, DemoEmail, DemoPassword);
        QCOMPARE(loggedIn.size(), 1);
        QCOMPARE(stored(LoginPageState::RememberEmailKey), std::nullopt);
        QCOMPARE(stored(LoginPageState::LegacyPasswordKey), std::nullopt);
        if (_secretService)
            QCOMPARE(storedPassword(), std::nullopt);

        auto next = page();
        runTask(next->_loadRemembered());
        QCOMPARE(next->email(), QString());
        QCOMPARE(next->password(), QString());
        QVERIFY(next->remember());
    }

    // A password earlier versions kept in the clear moves to the protected
    // store once, and is deleted; one already protected wins.
    void legacyPasswordMoves_data()
    {
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<QString>("protectedBefore");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing protected yet") << "plain-pw" << "" << "plain-pw";
        QTest::newRow("already protected") << "plain-pw" << "kept-pw" << "kept-pw";
        QTest::newRow("empty plain value") << "" << "" << "";
    }

    void legacyPasswordMoves()
    {
        QFETCH(QString, legacy);
        QFETCH(QString, protectedBefore);
        QFETCH(QString, shown);
        if (!_secretService)
            QSKIP("needs a protected store");
        if (!protectedBefore.isEmpty())
            runTask(_credentials.write(protectedBefore));
        Preferences().setText(QString::fromLatin1(LoginPageState::LegacyPasswordKey), legacy);

        auto state = page();
        runTask(state->_loadRemembered());
        QCOMPARE(state->password(), shown);
        QCOMPARE(stored(LoginPageState::LegacyPasswordKey), std::nullopt);
        QCOMPARE(storedPassword(), shown.isEmpty() ? std::nullopt : std::optional<QString>(shown));
    }

    // The screen may go while a step waits: the step then touches nothing.
    void screenGoneWhileWaiting()
    {
        _service->setResponseDelay(300);
        auto state = page();
        state->setEmail(DemoEmail);
        state->setPassword(DemoPassword);
        QPointer<LoginPageState> watched(state.get());
        state->submit();
        state->loadRemembered();
        state.reset();
        QVERIFY(!watched);
        QTRY_COMPARE(loginRequests().size(), 1);
        // The answer arrives and the step ends on its own.
        QTRY_VERIFY(_client->hasToken());
    }

    // The website is opened on the host the service is reached through
    // now, by the desktop's opener with the address as its only argument;
    // a missing opener is silent.
    void websitePages()
    {
        _client = client({"api.one.test", "api.two.test:8443"});
        auto state = page();
        QCOMPARE(state->websitePage("/register"), "https://api.one.test/register");
        QSettings(_dir.filePath("api.ini"), QSettings::IniFormat).setValue(ApiClient::DomainIndexKey, 1);
        runTask(_client->loadToken());
        QCOMPARE(state->websitePage("/reset-password"), "https://api.two.test:8443/reset-password");

        const QString bin = _dir.filePath("bin");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(copyExecutable(RecordingHelper::program(), bin + "/xdg-open"));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8());
        RecordingHelper recorder;
        recorder.setUp(_dir);
        runTask(state->_openRegister());
        runTask(state->_openReset());
        QCOMPARE(recorder.takeRuns(), (QList<QStringList>{{"https://api.two.test:8443/register"},
                                                          {"https://api.two.test:8443/reset-password"}}));
        QFile::remove(bin + "/xdg-open");
        runTask(state->_openRegister());
        QCOMPARE(recorder.takeRuns(), QList<QStringList>{});
        qputenv("PATH", path);
    }

    // A desktop with no protected store at all: the login stands, the
    // e-mail is remembered and the password is not.
    void noSecretService()
    {
        if (_secretService)
            QSKIP("runs where the session has no secret service");
        auto state = page();
        QSignalSpy loggedIn(state.get(), &LoginPageState::loggedIn);
        submit(*state, DemoEmail, DemoPassword);
        QCOMPARE(loggedIn.size(), 1);
        QVERIFY(!state->hasError());
        QCOMPARE(stored(LoginPageState::RememberEmailKey), DemoEmail);

        // Reading finds nothing and says nothing; a plain password is still
        // taken out of the preference store.
        Preferences().setText(QString::fromLatin1(LoginPageState::LegacyPasswordKey), "plain-pw");
        auto next = page();
        runTask(next->_loadRemembered());
        QCOMPARE(next->email(), DemoEmail);
        QCOMPARE(next->password(), "plain-pw");
        QVERIFY(!next->hasError());
        QCOMPARE(stored(LoginPageState::LegacyPasswordKey), std::nullopt);
        auto third = page();
        runTask(third->_loadRemembered());
        QCOMPARE(third->password(), QString());
    }
};

QTEST_GUILESS_MAIN(LoginPageTest)
#include "tst_login_page.moc"
