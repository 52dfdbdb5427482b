// How the live traffic and the time connected are written.
#include "pages/traffic_text.h"

#include <QTest>

#include <limits>

// Checks fixed numbers against the exact text shown for them. Qt Test runs rate() and duration()
// once for each row of the _data slot of the same name, matching columns by name, while rates()
// compares its pairs directly.
class TrafficTextTest : public QObject
{
    Q_OBJECT

private slots:
    void rate_data()
    {
        // The ull suffixes matter: QTest checks that each streamed value has its column's exact
        // type, and a plain int would abort the run.
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0ull << "0 B/s";
        QTest::newRow("one byte") << 1ull << "1 B/s";
        QTest::newRow("most bytes") << 1023ull << "1023 B/s";
        QTest::newRow("one KB") << 1024ull << "1.0 KB/s";
        QTest::newRow("12.4 KB") << 12697ull << "12.4 KB/s";
        // 102348 / 1024 is 99.949, which rounds to 99.9; one byte more gives 99.9502, which would
        // round to 100.0 and so drops its decimal.
        QTest::newRow("just under 99.95 KB") << 102348ull << "99.9 KB/s";
        QTest::newRow("99.95 KB: no decimal from 100 on") << 102349ull << "100 KB/s";
        QTest::newRow("just under 1023.5 KB") << 1048063ull << "1023 KB/s";
        // The unit is chosen by the rounded value: 1023.5 would round to 1024 KB, so it becomes
        // 0.9995 MB, written 1.0.
        QTest::newRow("1023.5 KB: the next unit") << 1048064ull << "1.0 MB/s";
        QTest::newRow("1.2 MB") << 1258291ull << "1.2 MB/s";
        QTest::newRow("just under 100 MB") << 104857599ull << "100 MB/s";
        QTest::newRow("351 MB") << 368050176ull << "351 MB/s";
        QTest::newRow("one GB") << 1073741824ull << "1.0 GB/s";
        // 2^64 - 1 bytes is just under 16 EB, so the largest input still has a unit.
        QTest::newRow("largest") << std::numeric_limits<quint64>::max() << "16.0 EB/s";
    }

    void rate()
    {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TrafficText::rate(bytes), text);
    }

    void rates()
    {
        // The first argument goes with the up arrow, the second with the down arrow.
        QCOMPARE(TrafficText::rates(12700, 1258291), "↑ 12.4 KB/s  ↓ 1.2 MB/s");
        QCOMPARE(TrafficText::rates(0, 0), "↑ 0 B/s  ↓ 0 B/s");
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0ll << "00:00:00";
        QTest::newRow("seconds") << 7ll << "00:00:07";
        QTest::newRow("last second of a minute") << 59ll << "00:00:59";
        QTest::newRow("a minute") << 60ll << "00:01:00";
        QTest::newRow("an hour") << 3600ll << "01:00:00";
        QTest::newRow("01:23:45") << 5025ll << "01:23:45";
        QTest::newRow("last second of a day") << 86399ll << "23:59:59";
        // 360000 / 3600 is 100: hours neither wrap into days nor get cut to two digits.
        QTest::newRow("past 99 hours") << 360000ll << "100:00:00";
        // A negative time is written as zero, with no minus sign.
        QTest::newRow("below nothing") << -5ll << "00:00:00";
    }

    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(TrafficText::duration(seconds), text);
    }
};

QTEST_GUILESS_MAIN(TrafficTextTest)
#include "tst_traffic_text.moc"
