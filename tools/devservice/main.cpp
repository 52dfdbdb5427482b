// brivane-devservice: a local stand-in for the Brivane service API, for demos
// and manual runs of the client. Prints where it listens and serves until
// SIGTERM or SIGINT.
#include "dev_service.h"
#include "failing_hosts.h"
#include "local_ca.h"
#include "util/termination_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>
#include <memory>


// Checks the whole command line before making anything, then sets up the service, prints its
// address and runs the event loop. Returns 2 for a bad command line, 1 when setup fails, and
// otherwise the loop's own exit code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivane-devservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local HTTPS stand-in for the Brivane service API."));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 = any free port)."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption printCaOpt(QStringLiteral("print-ca"),
                                        QStringLiteral("Also print the CA certificate (PEM) after the first line."));
    const QCommandLineOption delayOpt(QStringLiteral("delay"),
                                      QStringLiteral("Wait this many milliseconds before every answer."),
                                      QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption expiredOpt(QStringLiteral("expired"),
                                        QStringLiteral("The demo account's subscription has run out."));
    const QCommandLineOption quietOpt(QStringLiteral("no-announcement"),
                                      QStringLiteral("The demo account has no announcement."));
    const QCommandLineOption failingOpt(QStringLiteral("failing-hosts"),
                                        QStringLiteral("Also serve hosts that fail (a self-signed certificate) and "
                                                       "print them on the second line."));
    const QCommandLineOption nodesOpt(QStringLiteral("nodes"),
                                      QStringLiteral("Serve this many made-up nodes instead of the demo list."),
                                      QStringLiteral("N"));
    parser.addOption(nodesOpt);
    parser.addOption(portOpt);
    parser.addOption(failingOpt);
    parser.addOption(expiredOpt);
    parser.addOption(quietOpt);
    parser.addOption(printCaOpt);
    parser.addOption(delayOpt);
    // parse() only reports errors, where process() would print and exit by itself, so the help
    // option is handled by hand below. Errors are looked at first: an unknown option next to
    // --help still ends with 2.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "brivane-devservice: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "brivane-devservice: unexpected argument %s\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    bool ok = false;
    const uint port = parser.value(portOpt).toUInt(&ok);
    // The range is checked before the cast to quint16, which would turn 65536 into 0 and so
    // quietly ask for any free port.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "brivane-devservice: invalid port %s\n", qPrintable(parser.value(portOpt)));
        return 2;
    }
    // Without --nodes, ok is still true from the port check, so the test below passes with a count
    // of 0. With "--nodes abc", toInt() sets ok to false and the run ends with 2.
    const int nodeCount = parser.isSet(nodesOpt) ? parser.value(nodesOpt).toInt(&ok) : 0;
    if (!ok || nodeCount < 0) {
        std::fprintf(stderr, "brivane-devservice: invalid node count %s\n", qPrintable(parser.value(nodesOpt)));
        return 2;
    }
    const int delay = parser.value(delayOpt).toInt(&ok);
    if (!ok || delay < 0) {
        std::fprintf(stderr, "brivane-devservice: invalid delay %s\n", qPrintable(parser.value(delayOpt)));
        return 2;
    }

    try {
        // The locals are destroyed in reverse order, so the CA and its folder outlast the service
        // and the failing hosts.
        devservice::LocalCa ca;
        devservice::DevService service(ca);
        nlohmann::json account = devservice::DevService::demoMeData();
        // Replaces the whole subscription object, so no other field of the demo subscription
        // remains. This must come before addAccount(), which is given the finished data.
        if (parser.isSet(expiredOpt))
            account["subscription"] = {{"status", "expired"}};
        if (parser.isSet(quietOpt))
            account.erase("announcement");
        service.addAccount(QStringLiteral("demo@brivane.test"), QStringLiteral("brivane-demo"),
                           QStringLiteral("demo-token-0123456789"), account);
        // "--nodes 0" passes the check above but counts as not given, and the demo list is served.
        service.setNodes(nodeCount > 0 ? devservice::DevService::manyNodes(nodeCount)
                                       : devservice::DevService::demoNodes());
        service.setResponseDelay(delay);
        // Listening starts before the address is printed, so a script that waits for the line can
        // connect at once. hostPort() is also asked only after this, when a requested port of 0
        // has become a real one.
        if (!service.listen(quint16(port))) {
            std::fprintf(stderr, "brivane-devservice: cannot listen on 127.0.0.1:%u\n", port);
            return 1;
        }

        TerminationSignals termination;
        // Leaving through quit() makes exec() return and the locals unwind, which is what removes
        // the temporary folder with the keys.
        QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

        std::printf("brivane-devservice listening on %s ca=%s\n", qPrintable(service.hostPort()),
                    qPrintable(ca.caFile()));
        // Declared outside the if so that the hosts live until exec() returns. They run their own
        // service with the plain demo data, so --delay, --nodes and --expired do not affect them.
        std::unique_ptr<devservice::FailingHosts> failing;
        if (parser.isSet(failingOpt)) {
            failing = std::make_unique<devservice::FailingHosts>(ca);
            std::printf("brivane-devservice failing hosts: untrusted=%s\n", qPrintable(failing->untrustedHost()));
        }
        if (parser.isSet(printCaOpt)) {
            QFile f(ca.caFile());
            if (f.open(QIODevice::ReadOnly))
                std::fputs(f.readAll().constData(), stdout);
        }
        // stdout is usually fully buffered when it is a pipe, and exec() does not return until
        // shutdown, so without the flush a parent process would wait for the address in vain.
        std::fflush(stdout);

        const int rc = app.exec();
        return rc;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "brivane-devservice: %s\n", e.what());
        return 1;
    }
}
