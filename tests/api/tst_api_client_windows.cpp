// The API client as it runs on Windows: TLS through Schannel, the service's
// certificate trusted through the Root store, and the client's choices kept
// in the user's own preference store, the registry. The local service runs
// natively beside this program (scripts/service-fixture), which reads where
// it listens from the build folder; its CA is in the Root store
// (scripts/with-root-ca).
#include "api/api_client.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "util/platform.h"
#include "util/preferences.h"

#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");
const QString NetworkFailure = QString::fromUtf8("网络连接失败，请检查网络后重试");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ApiClientWindowsTest : public QObject
{
    Q_OBJECT

    QString _host;      // the service
    QString _untrusted; // the same service with a self-signed certificate

    ApiClient::Options options(const QStringList &hosts) const
    {
        ApiClient::Options o;
        o.hosts = hosts;
        o.attemptTimeout = 5s;
        o.route = NetworkRoute();
        return o; // no preferences file and no extra CA: the user's own store, the system's trust
    }

    // The user's own preference store, read straight from the registry.
    static QSettings registry()
    {
        return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\%2%3")
                             .arg(QLatin1String(Preferences::Organization), QLatin1String(Preferences::Application),
                                  platform::profileSuffix()),
                         QSettings::NativeFormat);
    }

private slots:
    void initTestCase()
    {
        const QString folder = buildDir() + QStringLiteral("/api-service");
        _host = QString::fromUtf8(readFile(folder + QStringLiteral("/host"))).trimmed();
        _untrusted = QString::fromUtf8(readFile(folder + QStringLiteral("/untrusted"))).trimmed();
        QVERIFY2(!_host.isEmpty() && !_untrusted.isEmpty(), "the local service is not running (scripts/service-fixture)");
        // The client's own store in the registry of this build's Wine prefix.
        registry().clear();
    }

    void cleanupTestCase() { registry().clear(); }

    void trust_data()
    {
        QTest::addColumn<bool>("untrusted");
        QTest::newRow("certificate under a trusted root") << false;
        QTest::newRow("self-signed certificate") << true;
    }

    // Only a certificate that leads to a root Windows trusts gets a request
    // through.
    void trust()
    {
        QFETCH(bool, untrusted);
        ApiClient client(options({untrusted ? _untrusted : _host}));
        runTask(client.loadToken());
        try {
            runTask(client.login(DemoEmail, DemoPassword));
            QVERIFY2(!untrusted, "a self-signed certificate was accepted");
            QVERIFY(client.hasToken());
        } catch (const ApiException &error) {
            QVERIFY2(untrusted, qPrintable(error.message()));
            QCOMPARE(error.message(), NetworkFailure);
            QVERIFY(!client.hasToken());
        }
    }

    // A session over Schannel after failing over a refused and an untrusted
    // host, and what the client keeps of it in the registry for its next
    // start: the host that answered and the registered device.
    void sessionKeptInTheRegistry()
    {
        auto clear = qScopeGuard([] { registry().clear(); });
        const ApiClient::Options o = options({QStringLiteral("127.0.0.1:1"), _untrusted, _host});
        qint64 peer = 0;
        {
            ApiClient client(o);
            runTask(client.loadToken());
            runTask(client.login(DemoEmail, DemoPassword));
            QCOMPARE(client.domainIndex(), 2);
            QVERIFY(runTask(client.me()).at("data").is_object());
            int nodes = 0;
            runTask(client.fetchNodes([&nodes](const nlohmann::json &) { ++nodes; }));
            QVERIFY(nodes > 0);
            const ClientConfig config = runTask(client.ensureConfig(QString::fromUtf8("亚洲")));
            QVERIFY(config.cfg.at("yaml").is_string());
            QVERIFY(client.peerId());
            peer = *client.peerId();
        }
        QCOMPARE(registry().value(QString::fromLatin1(ApiClient::DomainIndexKey)).toInt(), 2);
        QCOMPARE(registry().value(QString::fromLatin1(ApiClient::PeerIdKey)).toLongLong(), peer);

        ApiClient next(o);
        runTask(next.loadToken());
        QCOMPARE(next.domainIndex(), 2);
        QCOMPARE(next.peerId(), std::optional<qint64>(peer));
        runTask(next.login(DemoEmail, DemoPassword));
        const ClientConfig config = runTask(next.ensureConfig(QString::fromUtf8("亚洲")));
        QVERIFY(!config.kicked && !config.kickedOld);
        QCOMPARE(next.peerId(), std::optional<qint64>(peer));
    }
};

QTEST_GUILESS_MAIN(ApiClientWindowsTest)
#include "tst_api_client_windows.moc"
