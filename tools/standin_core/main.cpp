// standin-core: a local stand-in for the proxy core.
//
//   standin-core -d <home folder> -f <config.yaml>
//
// It reads the top-level "key: value" lines of the configuration file, each
// value as a YAML parser reads it (see core_config.h), serves the control
// interface ("external-controller", "secret"; /version, and /traffic with the
// bytes the proxy carries) and an HTTP proxy ("mixed-port", else "port", else
// 7890), all on 127.0.0.1. A few extra keys
// steer it for tests:
//   standin-start-delay-ms: N     open the control port only after N ms
//   standin-never-ready: true     never open the control port
//   standin-version-status: N     answer /version with status N
//   standin-exit-code: N          print an error and exit at once with N
//   standin-proxy-silent: true    accept proxy connections, never answer
// SIGTERM and SIGINT end it cleanly with exit code 0.

#include "control_server.h"
#include "core_config.h"
#include "log.h"
#include "proxy_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <optional>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr int kUsageExit = 2;
constexpr int kErrorExit = 1;

struct Arguments
{
    QString home;
    QString configFile;
};

std::optional<Arguments> parseArguments(const QStringList& args)
{
    Arguments out;
    bool haveHome = false;
    bool haveFile = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& flag = args.at(i);
        if (i + 1 >= args.size())
            return std::nullopt;
        const QString& value = args.at(++i);
        if (flag == u"-d" && !haveHome && !value.isEmpty()) {
            out.home = value;
            haveHome = true;
        } else if (flag == u"-f" && !haveFile && !value.isEmpty()) {
            out.configFile = value;
            haveFile = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveHome || !haveFile)
        return std::nullopt;
    return out;
}

#ifdef Q_OS_UNIX
int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Turns SIGTERM and SIGINT into a clean quit of the event loop.
bool installSignalHandlers(QCoreApplication& app)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        logInfo(QStringLiteral("signal %1 received, exiting").arg(int(byte)));
        app.exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}
#endif

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);

    const std::optional<Arguments> args = parseArguments(app.arguments());
    if (!args) {
        std::fputs("usage: standin-core -d <home folder> -f <config file>\n", stderr);
        return kUsageExit;
    }

    QFile file(args->configFile);
    if (!file.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("cannot read %1: %2").arg(args->configFile, file.errorString()));
        return kErrorExit;
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();

    QString error;
    const std::optional<CoreConfig> config = parseCoreConfig(text, &error);
    if (!config) {
        logError(QStringLiteral("%1: %2").arg(args->configFile, error));
        return kErrorExit;
    }
    logInfo(QStringLiteral("starting, home %1, config %2").arg(args->home, args->configFile));

    if (config->exitCode) {
        logError(QStringLiteral("failing on purpose (standin-exit-code), exit code %1").arg(*config->exitCode));
        return *config->exitCode;
    }

#ifdef Q_OS_UNIX
    if (!installSignalHandlers(app))
        logError(QStringLiteral("cannot install signal handlers"));
#endif

    ProxyServer proxy(config->proxySilent);
    if (!proxy.listen(config->proxyPort)) {
        logError(QStringLiteral("cannot listen on 127.0.0.1:%1 for the proxy: %2")
                     .arg(config->proxyPort)
                     .arg(proxy.errorString()));
        return kErrorExit;
    }
    logInfo(QStringLiteral("proxy listening on 127.0.0.1:%1%2")
                .arg(config->proxyPort)
                .arg(config->proxySilent ? QStringLiteral(" (silent)") : QString()));

    ControlServer control(config->secret, config->versionStatus, &proxy.carried());
    auto openControl = [&] {
        if (!control.listen(*config->controlPort)) {
            logError(QStringLiteral("cannot listen on 127.0.0.1:%1 for the control interface: %2")
                         .arg(*config->controlPort)
                         .arg(control.errorString()));
            return false;
        }
        logInfo(QStringLiteral("control interface listening on 127.0.0.1:%1 (configured as %2)")
                    .arg(*config->controlPort)
                    .arg(config->controlAddress));
        return true;
    };
    if (!config->controlPort) {
        logInfo(QStringLiteral("no external-controller configured, control interface off"));
    } else if (config->neverReady) {
        logInfo(QStringLiteral("standin-never-ready: control interface stays closed"));
    } else if (config->startDelayMs > 0) {
        logInfo(QStringLiteral("control interface opens in %1 ms").arg(config->startDelayMs));
        QTimer::singleShot(config->startDelayMs, &app, [&] {
            if (!openControl())
                app.exit(kErrorExit);
        });
    } else if (!openControl()) {
        return kErrorExit;
    }

    const int code = app.exec();
    logInfo(QStringLiteral("exited with code %1").arg(code));
    return code;
}
