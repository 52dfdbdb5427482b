// The proxy journal: what is written, what is read back, and every kind of
// damage or foreign file that must read as no journal at all.
#include "util/proxy_journal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets a ProxyValues travel through the QVariant behind QTest's columns and QFETCH. The macro has
// to stand outside every namespace.
Q_DECLARE_METATYPE(ProxyValues)

namespace {

// The format pinned by a hand-checked example: the helper reads exactly this.
const QByteArray Example = "brivane-proxy-journal 1\n"
                           "user=alice\n"
                           "ProxyEnable=1\n"
                           "ProxyServer=proxy.corp.example:8080\n"
                           "sum=41a1e777cb53a433\n";
// The members are enable, server and override, in that order. The override is absent here, so
// Example has no ProxyOverride line at all.
const ProxyValues ExampleValues{QStringLiteral("1"), QStringLiteral("proxy.corp.example:8080"), std::nullopt};

// The example with its body changed and the sum made right again.
QByteArray resummed(QByteArray body)
{
    // 64-bit FNV-1a: xor in a byte, then multiply, wrapping at 2^64. It covers the whole body up
    // to "sum=", the last newline included. The cast to quint8 matters for bytes from 0x80 up,
    // which a signed char would extend into the upper bits.
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char c : body) {
        hash ^= quint8(c);
        hash *= 0x100000001b3ULL;
    }
    // The sum has a fixed width of 16 hex digits; without the padding a small hash would come out
    // shorter, and a row could be refused for its sum instead of its own damage.
    return body + "sum=" + QByteArray::number(hash, 16).rightJustified(16, '0') + '\n';
}

} // namespace

// The cases up to damaged() work on bytes in memory, with the user's name passed in; file() alone
// goes to the disk.
class ProxyJournalTest : public QObject
{
    Q_OBJECT

private slots:
    // Compares with fixed bytes in both directions. A round trip alone would still pass if encode
    // and decode changed their format together.
    void format()
    {
        QCOMPARE(ProxyJournal::encode(ExampleValues, "alice"), Example);
        QCOMPARE(ProxyJournal::decode(Example, "alice"), std::optional(ExampleValues));
    }

    void roundTrip_data()
    {
        QTest::addColumn<ProxyValues>("values");
        QTest::newRow("all absent") << ProxyValues{};
        // An empty value is a line with nothing after the equals sign, an absent one is no line.
        // This holds for ProxyEnable too: empty is accepted, though "on" is not.
        QTest::newRow("empty is not absent") << ProxyValues{QString(""), QString(""), QString("")};
        // The last value begins with a backslash followed by the letter n, not a newline. It
        // survives only if backslashes are escaped themselves.
        QTest::newRow("escapes") << ProxyValues{QString("0"), QString("a\\b\nc\rd"), QString("\\n;<local>")};
        QTest::newRow("pac and unicode") << ProxyValues{std::nullopt, QString("http://wpad.lan/代理.pac"),
                                                        QString("*.例子.cn;10.*")};
    }

    void roundTrip()
    {
        QFETCH(ProxyValues, values);
        const QByteArray content = ProxyJournal::encode(values, QStringLiteral("用户 bob"));
        // Three lines are fixed: the header, the user and the sum. Each present value adds one, so
        // "all absent" gives 3 and "escapes" gives 6, the newline inside its server value being
        // escaped and not counted.
        QCOMPARE(content.count('\n'), 3 + int(values.enable.has_value()) + int(values.server.has_value())
                                          + int(values.override.has_value()));
        QCOMPARE(ProxyJournal::decode(content, QStringLiteral("用户 bob")), std::optional(values));
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Everything before the sum line, ending in a newline, so that rows can append further
        // lines to it. Rows that go through resummed() carry a correct sum: only the rule they are
        // named after is left to refuse them.
        const QByteArray body = Example.first(Example.indexOf("sum="));
        QTest::newRow("wrong sum") << QByteArray(Example).replace("a433", "a434");
        QTest::newRow("changed value") << QByteArray(Example).replace("8080", "8081");
        QTest::newRow("no sum") << body;
        // Cuts off the last two digits of the sum and the newline.
        QTest::newRow("truncated") << Example.first(Example.size() - 3);
        QTest::newRow("trailing data") << Example + "x\n";
        QTest::newRow("other version") << resummed(QByteArray(body).replace("journal 1", "journal 2"));
        QTest::newRow("another user") << resummed(QByteArray(body).replace("alice", "mallory"));
        QTest::newRow("no user") << resummed(QByteArray(body).replace("user=alice\n", ""));
        QTest::newRow("unknown name") << resummed(body + "AutoConfigURL=x\n");
        QTest::newRow("repeated name") << resummed(body + "ProxyServer=x\n");
        // Both names are there once each, but ProxyEnable now follows ProxyServer: the order of
        // the lines is part of the format.
        QTest::newRow("out of order") << resummed(QByteArray(body).replace("ProxyEnable=1\n", "") + "ProxyEnable=1\n");
        QTest::newRow("bad escape") << resummed(QByteArray(body).replace("8080", "80\\t80"));
        QTest::newRow("escape at the end") << resummed(QByteArray(body).replace("8080", "8080\\"));
        QTest::newRow("no equals sign") << resummed(body + "ProxyOverride\n");
        QTest::newRow("raw carriage return") << resummed(QByteArray(body).replace("8080", "80\r80"));
        // The length of 5 is given because the constructor would otherwise stop at the NUL and
        // leave just "80".
        QTest::newRow("NUL") << resummed(QByteArray(body).replace("8080", QByteArray("80\0" "80", 5)));
        QTest::newRow("ProxyEnable not a number") << resummed(QByteArray(body).replace("ProxyEnable=1", "ProxyEnable=on"));
        // 2^32, one more than an unsigned 32-bit number can hold.
        QTest::newRow("ProxyEnable too large") << resummed(QByteArray(body).replace("ProxyEnable=1", "ProxyEnable=4294967296"));
        QTest::newRow("ProxyEnable signed") << resummed(QByteArray(body).replace("ProxyEnable=1", "ProxyEnable=+1"));
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
        QTest::newRow("bad UTF-8") << resummed(QByteArray(body).replace("8080", "\xff\xfe"));
        QTest::newRow("oversized") << resummed(body + "ProxyOverride=" + QByteArray(70000, 'a') + '\n');
        QTest::newRow("empty") << QByteArray();
    }

    void damaged()
    {
        QFETCH(QByteArray, content);
        // Whatever the damage, decode gives the same nullopt; the caller is not told which rule
        // was broken.
        QCOMPARE(ProxyJournal::decode(content, "alice"), std::nullopt);
    }

    // The file: private, read back by the same user, gone once removed;
    // a link or an oversized file is no journal.
    void file()
    {
        QTemporaryDir dir;
        const ProxyJournal journal(dir.filePath("proxy-journal"));
        QCOMPARE(journal.read(), std::nullopt);
        QVERIFY(journal.write(ExampleValues));
        QCOMPARE(journal.read(), std::optional(ExampleValues));
#ifndef Q_OS_WIN // Windows keeps it private by the user's profile folder.
        // The mask picks Qt's permission bits for the group (0x0070) and for others (0x0007); none
        // of them may be set.
        QCOMPARE(QFile::permissions(journal.path()) & 0x0077, QFileDevice::Permissions());
#endif
        // Written again over the old one, whole.
        const ProxyValues next{QString("0"), std::nullopt, QString("<local>")};
        QVERIFY(journal.write(next));
        QCOMPARE(journal.read(), std::optional(next));
        // The journal must be the only file in the folder, so a write may not leave a temporary
        // file or a backup beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"proxy-journal"});

        const ProxyJournal linked(dir.filePath("linked"));
        // The link leads to a valid journal that was read just above, so its content is no reason
        // for refusing it.
        QVERIFY(QFile::link(journal.path(), linked.path()));
        QCOMPARE(linked.read(), std::nullopt);

        QFile big(dir.filePath("big"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(ProxyJournal::MaxSize + 1, 'a'));
        big.close();
        QCOMPARE(ProxyJournal(big.fileName()).read(), std::nullopt);

        journal.remove();
        QVERIFY(!QFile::exists(journal.path()));
        journal.remove(); // nothing there: no harm
        // write does not create missing folders; it reports the failure by returning false.
        QVERIFY(!ProxyJournal(dir.filePath("no/such/folder/journal")).write(next));
        QVERIFY(!ProxyJournal::currentUser().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ProxyJournalTest)
#include "tst_proxy_journal.moc"
