// Runs the Qt Quick tests of the login screen's view (login_view/tst_*.qml)
// on a real state: `loginState`, signed in through the local service, which
// answers slowly enough for the busy screen to be seen.
#include "api/api_client.h"
#include "pages/login_page.h"
#include "support/helper_fixture.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

// Runs the QML tests against a live LoginPageState, not a mock. Once the application exists, Setup
// starts the service with one account, points a client at it and builds the state on that client.
// Each QML engine created afterwards is given the same state as `loginState`. What one QML test
// leaves in the state or the service is therefore still there for the next.
Q_IMPORT_QML_PLUGIN(BrivanePlugin)

class Setup : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    devservice::LocalCa _ca;
    devservice::DevService _service{_ca};
    // Declared after the service and before the state, so destruction runs from the state to the
    // client to the service.
    std::unique_ptr<ApiClient> _client;
    std::unique_ptr<LoginPageState> _state;

public slots:
    void applicationAvailable()
    {
        testsupport::isolateUserFolders(_dir);
        _service.listen();
        _service.addAccount(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo"),
                            QStringLiteral("token-demo"), devservice::DevService::demoMeData());
        _service.setResponseDelay(400);
        ApiClient::Options options;
        options.hosts = {_service.hostPort()};
        options.extraCaCertificates = _ca.caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _dir.filePath(QStringLiteral("api.ini"));
        _client = std::make_unique<ApiClient>(options);
        _state = std::make_unique<LoginPageState>(
            *_client, CredentialStore({QStringLiteral("Brivane VPN view test"), QStringLiteral("pw")}));
        // With the box unticked, a successful login stores neither the e-mail nor the password.
        _state->setRemember(false);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        // A context property takes no ownership, so Setup has to outlive the engine.
        engine->rootContext()->setContextProperty(QStringLiteral("loginState"), _state.get());
    }
};

QUICK_TEST_MAIN_WITH_SETUP(login_view, Setup)

#include "tst_login_view.moc"
