// Requests to end the program from outside: the first reaches the event
// loop and the program goes on ending its own way; a second one while it
// is still ending ends it at once, by the signal itself. The handler leaves
// errno as it was where the signal interrupted the program.
#include "util/termination_signals.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The write ends of the pipes the process holds open.
QList<int> pipeWriteEnds()
{
    QList<int> found;
    const int limit = int(::sysconf(_SC_OPEN_MAX));
    for (int fd = 0; fd < limit && fd < 65536; ++fd) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
            continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY)
            found.append(fd);
    }
    return found;
}

// Waits for the program's next line of output.
QByteArray nextLine(QProcess &program)
{
    const QDeadlineTimer deadline(30000);
    while (!program.canReadLine() && program.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    return program.readLine().trimmed();
}

} // namespace

class TerminationSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void secondSignalEnds_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("SIGTERM twice") << SIGTERM << SIGTERM;
        QTest::newRow("SIGINT twice") << SIGINT << SIGINT;
        QTest::newRow("SIGTERM, then SIGINT") << SIGTERM << SIGINT;
        QTest::newRow("SIGINT, then SIGTERM") << SIGINT << SIGTERM;
    }

    void secondSignalEnds()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QProcess program;
        program.start(QStringLiteral(TERMINATION_PROGRAM), {});
        QVERIFY(program.waitForStarted(10000));
        QCOMPARE(nextLine(program), "ready");

        const auto pid = pid_t(program.processId());
        QCOMPARE(::kill(pid, first), 0);
        QCOMPARE(nextLine(program), "ending");
        // Told once, the program goes on with its own ending.
        QCOMPARE(program.state(), QProcess::Running);

        QCOMPARE(::kill(pid, second), 0);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), second);
        QCOMPARE(program.readAll(), QByteArray());
    }

    // The handler's own write fails here (its pipe is full), and errno is
    // still what the interrupted code had set.
    void errnoKept()
    {
        const QList<int> before = pipeWriteEnds();
        TerminationSignals termination;
        QSignalSpy received(&termination, &TerminationSignals::received);
        QList<int> ends = pipeWriteEnds();
        for (int fd : before)
            ends.removeOne(fd);
        QCOMPARE(ends.size(), 1);
        const int fd = ends.first();
        QVERIFY(::fcntl(fd, F_GETFL) & O_NONBLOCK);
        const char fill[4096] = {};
        while (::write(fd, fill, sizeof fill) > 0 || errno == EINTR) {
        }
        QCOMPARE(errno, EAGAIN);

        errno = EDOM;
        ::raise(SIGTERM);
        const int after = errno;
        QCOMPARE(after, EDOM);
        QTRY_VERIFY(!received.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TerminationSignalsTest)
#include "tst_termination_signals.moc"
