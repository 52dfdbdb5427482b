// The support log on its own: the files kept to their size and number with
// the newest line always in, the line's form, secrets taken out by the
// scrubber, Qt's messages (from any thread) taken in, repeats counted, and a
// log that cannot be written dropping its lines quietly. The core's log:
// whole lines, a new file at each start, its last lines at hand.
#include "util/core_log.h"
#include "util/log_scrubber.h"
#include "util/rotating_file.h"
#include "util/support_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList lines(const QString &path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The files of a folder whose names begin with `name`.
QStringList filesNamed(const QString &folder, const QString &name)
{
    return QDir(folder).entryList({name + QLatin1Char('*')}, QDir::Files, QDir::Name);
}

} // namespace

class SupportLogTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _round = 0;

    // A folder of its own for each case.
    QString freshFolder()
    {
        const QString folder = _dir.filePath(QStringLiteral("case-%1").arg(++_round));
        QDir().mkpath(folder);
        return folder;
    }

    QString logFile() const { return SupportLog::folder() + QLatin1Char('/') + SupportLog::FileName; }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }
    void cleanup() { SupportLog::close(); }

    // Appends of one size until several files' worth went in: never more
    // than the files kept, none over the limit unless one append is, the
    // newest append whole at the end of the file itself, and the files, in
    // age order, an unbroken tail of what was appended.
    void rotationKeepsFilesAndTheNewest_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("appends");
        QTest::addColumn<int>("files");
        constexpr int limit = 1000;
        QTest::newRow("nothing yet") << 10 << 0 << 3;
        QTest::newRow("one small") << 10 << 1 << 3;
        QTest::newRow("just under one file") << 10 << 100 << 3;
        QTest::newRow("one over one file") << 10 << 101 << 3;
        QTest::newRow("small, many files") << 7 << 1000 << 3;
        QTest::newRow("a third of the limit") << limit / 3 << 20 << 3;
        QTest::newRow("just under the limit") << limit - 1 << 10 << 3;
        QTest::newRow("the limit exactly") << limit << 10 << 3;
        QTest::newRow("just over the limit") << limit + 1 << 10 << 3;
        QTest::newRow("far over the limit") << 3 * limit << 5 << 3;
        QTest::newRow("one file kept") << 100 << 50 << 1;
        QTest::newRow("two files kept") << 100 << 50 << 2;
    }

    void rotationKeepsFilesAndTheNewest()
    {
        QFETCH(int, chunk);
        QFETCH(int, appends);
        QFETCH(int, files);
        constexpr qint64 limit = 1000;
        const QString folder = freshFolder();
        RotatingFile file(folder + QStringLiteral("/x.log"), limit, files);
        QByteArray all;
        QByteArray last;
        for (int i = 0; i < appends; ++i) {
            // Each append its own, so that a lost or doubled one shows.
            last = QByteArray::number(i).rightJustified(8, '0') + QByteArray(std::max(chunk - 9, 0), 'x') + '\n';
            last = last.right(chunk);
            QVERIFY(file.append(last));
            all += last;
        }
        file.close();

        const QStringList present = filesNamed(folder, QStringLiteral("x.log"));
        QVERIFY2(present.size() <= files, qPrintable(present.join(' ')));
        QByteArray kept;
        for (int age = files - 1; age >= 0; --age) {
            const QByteArray content = readAll(file.pathOf(age));
            QVERIFY2(content.size() <= std::max<qint64>(limit, chunk), qPrintable(file.pathOf(age)));
            kept += content;
        }
        QVERIFY(all.endsWith(kept));
        if (appends > 0) {
            QVERIFY(readAll(file.path()).endsWith(last));
            // All that fits in the files kept is there.
            QVERIFY(kept.size() >= std::min<qint64>(all.size(), (files - 1) * (limit - chunk + 1) + chunk));
        }
        if (all.size() > files * limit)
            QCOMPARE(present.size(), files);
    }

    // The support log at its real size: 3 files of at most 1 MB, the last
    // line written at the end of brivane.log.
    void supportLogKeepsThreeFiles()
    {
        const QString folder = freshFolder();
        QVERIFY(SupportLog::open(folder));
        const QString filler(990, QLatin1Char('y'));
        const int count = int(3.5 * SupportLog::FileLimit / 1024);
        for (int i = 0; i < count; ++i)
            SupportLog::write("test", QString::number(i) + QLatin1Char(' ') + filler);
        SupportLog::close();
        QCOMPARE(filesNamed(folder, QStringLiteral("brivane.log")),
                 (QStringList{"brivane.log", "brivane.log.1", "brivane.log.2"}));
        for (const QString &name : filesNamed(folder, QStringLiteral("brivane.log")))
            QVERIFY(QFileInfo(folder + '/' + name).size() <= SupportLog::FileLimit);
        QVERIFY(lines(folder + "/brivane.log").last().endsWith(QString::number(count - 1) + ' ' + filler));
    }

    void lineForm()
    {
        QVERIFY(SupportLog::open(freshFolder()));
        SupportLog::write("connect", QStringLiteral("connected in 1320 ms"));
        SupportLog::write("core", QStringLiteral("two\nlines\r\tand a \x01 control"));
        SupportLog::write("api", QString(SupportLog::LineLimit + 500, QLatin1Char('z')));
        const QStringList written = lines(logFile());
        QCOMPARE(written.size(), 3);
        const QRegularExpression form(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d\d\d([+-]\d\d:\d\d|Z) \[connect\] connected in 1320 ms$)"));
        QVERIFY2(form.match(written.at(0)).hasMatch(), qPrintable(written.at(0)));
        QVERIFY(written.at(1).endsWith(QStringLiteral("[core] two\\nlines\\r and a \\u0001 control")));
        QVERIFY(written.at(2).endsWith(QString(SupportLog::LineLimit, QLatin1Char('z')) + QChar(0x2026)));

        // The stamp is the local time with its offset from UTC.
        const QDateTime stamp = QDateTime::fromString(written.at(0).section(' ', 0, 0), Qt::ISODateWithMs);
        QVERIFY(stamp.isValid());
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 3600);
    }

    void scrubber_data()
    {
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        const QString m = QString::fromLatin1(LogScrubber::Marker);
        QTest::newRow("nothing to take out") << QStringList{"hunter22"} << "connected in 1320 ms on host 3"
                                             << "connected in 1320 ms on host 3";
        QTest::newRow("a password") << QStringList{"hunter22"} << "login with hunter22 failed"
                                    << "login with " + m + " failed";
        QTest::newRow("twice, and at both ends") << QStringList{"hunter22"} << "hunter22 and hunter22"
                                                 << m + " and " + m;
        QTest::newRow("the longer of two that overlap") << QStringList{"tok", "tok-abcdef", "abcd"}
                                                        << "[tok-abcdef]" << "[" + m + "]";
        QTest::newRow("too short to keep out") << QStringList{"abc"} << "abc" << "abc";
        QTest::newRow("Chinese") << QStringList{QString::fromUtf8("密码一二三")}
                                 << QString::fromUtf8("密码是 密码一二三。") << QString::fromUtf8("密码是 ") + m + QString::fromUtf8("。");
        QTest::newRow("an e-mail not told of") << QStringList{} << "user Some.One+x@mail.example.com signed in"
                                               << "user " + m + " signed in";
        QTest::newRow("a bearer token") << QStringList{} << "Authorization: Bearer eyJ0eXAi.x-y_z" << "Authorization: Bearer " + m;
        QTest::newRow("JSON") << QStringList{} << R"({"email":"x","password":"p w","token": "t"})"
                              << R"({"email":"x","password":)" + m + R"(,"token": )" + m + "}";
        QTest::newRow("YAML and a query") << QStringList{} << "secret: \"torus\" and ?token=abc&region=x"
                                          << "secret: " + m + " and ?token=" + m + "&region=x";
    }

    void scrubber()
    {
        QFETCH(QStringList, secrets);
        QFETCH(QString, line);
        QFETCH(QString, expected);
        LogScrubber scrubber;
        for (const QString &secret : secrets)
            scrubber.keepOut(secret);
        QCOMPARE(scrubber.scrubbed(line), expected);
    }

    // The log's own scrubber takes out what it was told of, in every line.
    void secretsKeptOut()
    {
        QVERIFY(SupportLog::open(freshFolder()));
        SupportLog::keepOut(QStringLiteral("Sesame-0pen"));
        SupportLog::write("test", QStringLiteral("the word is Sesame-0pen"));
        QVERIFY(!readAll(logFile()).contains("Sesame-0pen"));
        QVERIFY(readAll(logFile()).contains("the word is [removed]"));
    }

    // Qt's warnings come in under "qt", with their category; debug output
    // does not. One from another thread arrives through the event loop.
    void qtMessages()
    {
        QVERIFY(SupportLog::open(freshFolder()));
        SupportLog::captureQtMessages();
        qWarning("a warning of the program's own");
        qDebug("debug output");
        QLoggingCategory category("brivane.test");
        qCWarning(category, "a categorised one");
        QThread *thread = QThread::create([] { qWarning("from another thread"); });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
        QTRY_VERIFY(readAll(logFile()).contains("from another thread"));
        const QStringList written = lines(logFile());
        QCOMPARE(written.size(), 3);
        QVERIFY(written.at(0).endsWith(QStringLiteral("[qt] warning: a warning of the program's own")));
        QVERIFY(written.at(1).endsWith(QStringLiteral("[qt] warning brivane.test: a categorised one")));
        QVERIFY(written.at(2).endsWith(QStringLiteral("[qt] warning: from another thread")));

        // Closed, the log takes no more of them.
        const QString file = logFile();
        SupportLog::close();
        qWarning("after the end");
        QVERIFY(!readAll(file).contains("after the end"));
    }

    // A line that repeats the one before is counted, not written again.
    void repeatsCounted()
    {
        QVERIFY(SupportLog::open(freshFolder()));
        for (int i = 0; i < 5; ++i)
            SupportLog::write("qt", QStringLiteral("the same again"));
        SupportLog::write("qt", QStringLiteral("something else"));
        SupportLog::write("qt", QStringLiteral("the last"));
        SupportLog::write("qt", QStringLiteral("the last"));
        const QString file = logFile();
        SupportLog::close();
        const QStringList written = lines(file);
        QCOMPARE(written.size(), 5);
        QVERIFY(written.at(0).endsWith(QStringLiteral("[qt] the same again")));
        QVERIFY(written.at(1).contains(QStringLiteral("[log] the line above 4 more times, the last at ")));
        QVERIFY(written.at(2).endsWith(QStringLiteral("[qt] something else")));
        QVERIFY(written.at(4).contains(QStringLiteral("[log] the line above once more at ")));
    }

    // A log that cannot be opened or written costs the lines and nothing
    // else; without an open log nothing is written anywhere.
    void failuresAreQuiet()
    {
        const QString folder = freshFolder();
        SupportLog::write("test", QStringLiteral("not open"));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{});

        QFile blocker(folder + QStringLiteral("/a-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!SupportLog::open(blocker.fileName() + QStringLiteral("/logs")));
        QVERIFY(!SupportLog::isOpen());
        SupportLog::write("test", QStringLiteral("dropped"));

        RotatingFile nowhere(folder + QStringLiteral("/missing/x.log"), 100, 3);
        QVERIFY(!nowhere.append("dropped\n"));
        nowhere.rotate();
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/missing")));

#ifdef Q_OS_UNIX
        // The folder taken away while open, and a file in the way of the
        // rotation: the lines go, the program goes on.
        const QString gone = freshFolder();
        QVERIFY(SupportLog::open(gone));
        QVERIFY(QDir(gone).removeRecursively());
        for (int i = 0; i < 2000; ++i)
            SupportLog::write("test", QString(1000, QLatin1Char('q')) + QString::number(i));
        QVERIFY(SupportLog::isOpen());
#endif
    }

    // The core's output: whole lines to core.log whatever the pieces, the
    // last TailLines at hand, a new file at each start (three kept).
    void coreLog_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("lines in one piece") << QList<QByteArray>{"one\ntwo\n"} << QStringList{"one", "two"};
        QTest::newRow("lines across pieces") << QList<QByteArray>{"o", "ne\ntw", "o\nthr", "ee"}
                                             << QStringList{"one", "two", "three"};
        QTest::newRow("Windows line ends") << QList<QByteArray>{"one\r\ntwo\r\n"} << QStringList{"one", "two"};
        QTest::newRow("UTF-8 split in two") << QList<QByteArray>{QByteArray("错误").left(4), QByteArray("错误").mid(4) + "\n"}
                                            << QStringList{QString::fromUtf8("错误")};
        QList<QByteArray> many;
        QStringList last;
        for (int i = 0; i < 50; ++i) {
            many.append("line " + QByteArray::number(i) + '\n');
            if (i >= 50 - CoreLog::TailLines)
                last.append(QStringLiteral("line %1").arg(i));
        }
        QTest::newRow("more than the tail") << many << last;
    }

    void coreLog()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, tail);
        const QString folder = freshFolder();
        for (int start = 0; start < 4; ++start) {
            CoreLog log(folder);
            log.append("start " + QByteArray::number(start) + '\n');
            for (const QByteArray &piece : pieces)
                log.append(piece);
            log.finish();
            const QStringList last = log.lastLines();
            QVERIFY(last.size() <= CoreLog::TailLines);
            QCOMPARE(last.mid(last.size() - tail.size()), tail);
        }
        QCOMPARE(filesNamed(folder, QStringLiteral("core.log")),
                 (QStringList{"core.log", "core.log.1", "core.log.2"}));
        QVERIFY(readAll(folder + "/core.log").startsWith("start 3\n"));
        QVERIFY(readAll(folder + "/core.log.2").startsWith("start 1\n"));
        QByteArray once = pieces.join();
        if (!once.endsWith('\n'))
            once += '\n';
        QCOMPARE(readAll(folder + "/core.log"), "start 3\n" + once);
    }
};

QTEST_GUILESS_MAIN(SupportLogTest)
#include "tst_support_log.moc"
