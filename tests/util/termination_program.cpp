// A program that is told of SIGTERM and SIGINT through TerminationSignals and
// then ends slowly: it prints "ready" once it listens and "ending" when told,
// and from then on waits for ever, like a shutdown that waits on something.
#include "util/termination_signals.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, [] {
        std::puts("ending");
        std::fflush(stdout);
    });
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
