// brivane-api-demo EMAIL PASSWORD: signs in with the API client and walks
// through what the client asks of the service: the account, the node list, the
// device registration and the proxy-core configuration. Hosts and extra CA
// certificates come from BRIVANE_API_HOSTS and BRIVANE_API_CA.
#include "api/api_client.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// A missing, null or non-object source gives "-", a string comes back without quotes, and other
// values as JSON text, so 3 gives "3". The checks run in this order because a const object must
// not be indexed by a key it lacks.
std::string text(const nlohmann::json &object, const char *name)
{
    if (!object.is_object() || !object.contains(name) || object[name].is_null())
        return "-";
    const auto &value = object[name];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The strings are taken by value so that the coroutine frame owns them across suspensions; client
// is a reference and must outlive the walk. Failures leave as exceptions, which main turns into
// exit status 1.
QCoro::Task<int> walk(ApiClient &client, QString email, QString password)
{
    // The index counts from 0: index 0 of three hosts prints "host 1 of 3".
    std::printf("service: %s (host %d of %lld)\n", qPrintable(client.baseUrl()), client.domainIndex() + 1,
                static_cast<long long>(client.domains().size()));
    co_await client.login(email, password);
    std::printf("signed in as %s\n", qPrintable(email));

    const nlohmann::json me = (co_await client.me())["data"];
    // Without a subscription this is null, and each field below prints as "-".
    const nlohmann::json subscription = me.value("subscription", nlohmann::json());
    std::printf("plan: %s, status: %s, expires: %s\ninvite code: %s\nannouncement: %s\n",
                text(subscription, "plan").c_str(), text(subscription, "status").c_str(),
                text(subscription, "expiresAt").c_str(), text(me, "inviteCode").c_str(),
                text(me, "announcement").c_str());

    nlohmann::json nodes = nlohmann::json::array();
    // Nodes are gathered first so that their count can be printed above the list.
    co_await client.fetchNodes([&nodes](nlohmann::json node) { nodes.push_back(std::move(node)); });
    std::printf("%zu nodes:\n", nodes.size());
    for (const auto &node : nodes)
        std::printf("  %s %s (%s)%s\n", text(node, "flag").c_str(), text(node, "name").c_str(),
                    text(node, "region").c_str(), node.value("isReal", false) == true ? "" : " [region]");

    const ClientConfig config = co_await client.ensureConfig(QString::fromUtf8("亚洲"));
    // -1 stands for no device id.
    std::printf("device %lld, kicked=%d, kickedOld=%d\nconfiguration:\n%s\n",
                static_cast<long long>(client.peerId().value_or(-1)), config.kicked, config.kickedOld,
                text(config.cfg, "yaml").c_str());

    // No reason means the device is still accepted.
    const auto reason = co_await client.kickedReason();
    std::printf("device still accepted: %s\n", reason ? qPrintable(*reason) : "yes");
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: brivane-api-demo EMAIL PASSWORD\n");
        return 2;
    }
    // The demo keeps its preferences to itself.
    QTemporaryDir dir;
    ApiClient::Options options = ApiClient::Options::fromEnvironment();
    // Declared before the client, the folder is removed only after the client is destroyed.
    options.preferencesFile = dir.filePath(QStringLiteral("demo.ini"));
    ApiClient client(options);

    int status = 1;
    // A named local, since the suspended coroutine still reaches its captures through this lambda
    // object.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await client.loadToken();
            status = co_await walk(client, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "error: %s\n", error.what());
        }
        QCoreApplication::exit(status);
    };
    // Started from the event loop, because exit() has no effect before exec() runs.
    QTimer::singleShot(0, &app, [&] { run(); });
    return app.exec();
}
