/*
 * Checks that a Preferences store gives back exactly what was put in, tells an absent key from an
 * empty one and raises an error when a write fails. Values are written through one Preferences
 * object and mostly read through another on the same store, so that they must have left the first
 * object. Files in one shared temporary folder serve as stores, some of them written by hand to
 * hold values of the wrong kind. The folder for the user's own store has to be set before any
 * store is opened.
 */
#include "util/preferences.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class PreferencesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The user's own store, kept inside the test's folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _dir.filePath("user"));
    }

    void absentIsNotEmpty()
    {
        Preferences prefs;
        prefs.remove("ovrin_remember_email");
        QCOMPARE(prefs.text("ovrin_remember_email"), std::nullopt);
        // QString("") is empty but not null, and the key must now exist. Qt compares null and
        // empty strings as equal, so what the next check really tells apart is a value from
        // nullopt.
        prefs.setText("ovrin_remember_email", QString(""));
        QCOMPARE(prefs.text("ovrin_remember_email"), std::optional<QString>(QString("")));

        // What one store wrote, a store opened later reads.
        Preferences later;
        QCOMPARE(later.text("ovrin_remember_email"), std::optional<QString>(QString("")));
        // Removed through the second store while the first is still open: the first must not go on
        // answering from what it wrote.
        later.remove("ovrin_remember_email");
        QCOMPARE(prefs.text("ovrin_remember_email"), std::nullopt);
    }

    void roundTrips_data()
    {
        // The user's own store is the registry on Windows, a file elsewhere.
        QTest::addColumn<QString>("file");
        QTest::newRow("file") << _dir.filePath("round.ini");
        QTest::newRow("user's own") << QString();
    }

    void roundTrips()
    {
        QFETCH(QString, file);
        const QString label = QString::fromUtf8("🇯🇵 东京 01, \"快\"; =x");
        Preferences prefs(file);
        // This is 2^53 + 1, the first whole number a double cannot hold; passed through one it
        // would come back as 9007199254740992.
        prefs.setInteger("ovrin_peer_id", 9007199254740993LL);
        prefs.setInteger("ovrin_domain_index", -1);
        prefs.setInteger("ovrin_small", 7);
        prefs.setText("ovrin_node_label", label);
        // Digits stored as text stay text: read as a number on the way, "0042" would lose its
        // zeros and come back as "42".
        prefs.setText("ovrin_digits", QStringLiteral("0042"));
        Preferences reread(file);
        QCOMPARE(reread.integer("ovrin_peer_id"), std::optional<qint64>(9007199254740993LL));
        QCOMPARE(reread.integer("ovrin_domain_index"), std::optional<qint64>(-1));
        QCOMPARE(reread.integer("ovrin_small"), std::optional<qint64>(7));
        QCOMPARE(reread.text("ovrin_node_label"), std::optional<QString>(label));
        QCOMPARE(reread.text("ovrin_digits"), std::optional<QString>(QStringLiteral("0042")));
        QCOMPARE(reread.integer("missing"), std::nullopt);
        for (const char *key : {"ovrin_peer_id", "ovrin_domain_index", "ovrin_small", "ovrin_node_label", "ovrin_digits"})
            prefs.remove(key);
    }

    void wrongKindReadsAsAbsent_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("isInteger");
        QTest::newRow("digits") << QByteArray("ovrin_peer_id=42") << true;
        QTest::newRow("words") << QByteArray("ovrin_peer_id=forty-two") << false;
        QTest::newRow("fraction") << QByteArray("ovrin_peer_id=4.2") << false;
        QTest::newRow("empty") << QByteArray("ovrin_peer_id=") << false;
        // In an INI file QSettings takes an unquoted comma as a list separator, so this value is
        // two items and not one number.
        QTest::newRow("list") << QByteArray("ovrin_peer_id=1, 2") << false;
        // Twenty digits, above the largest qint64, 9223372036854775807: it must read as absent,
        // not wrapped or clamped.
        QTest::newRow("too big") << QByteArray("ovrin_peer_id=99999999999999999999") << false;
    }

    void wrongKindReadsAsAbsent()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, isInteger);
        const QString file = _dir.filePath(QString("hand-%1.ini").arg(QTest::currentDataTag()));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // QSettings keeps keys that have no group under [General], which is where a plain
        // "ovrin_peer_id" is looked up.
        out.write("[General]\n" + line + "\n");
        out.close();
        Preferences prefs(file);
        QCOMPARE(prefs.integer("ovrin_peer_id").has_value(), isInteger);
    }

    void failedWriteRaises()
    {
        // A folder where the file should be: no one can write it, not even root.
        const QString file = _dir.filePath("blocked.ini");
        QVERIFY(QDir().mkpath(file));
        Preferences prefs(file);
        QVERIFY_THROWS_EXCEPTION(PreferencesError, prefs.setInteger("ovrin_domain_index", 2));
        prefs.remove("ovrin_token"); // not there: nothing to write, no error

        // With the folder gone the path is free again, and the same object that failed must now
        // write to it.
        QVERIFY(QDir(file).removeRecursively());
        prefs.setInteger("ovrin_domain_index", 3); // a store that recovered works again
        QCOMPARE(Preferences(file).integer("ovrin_domain_index"), std::optional<qint64>(3));
    }
};

QTEST_GUILESS_MAIN(PreferencesTest)
#include "tst_preferences.moc"
