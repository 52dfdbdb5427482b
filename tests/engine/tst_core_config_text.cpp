// The service's configuration without its own control entries: each left
// out with every line of its value, whatever YAML form the value takes, and
// every other byte kept.
#include "engine/core_config_text.h"

#include <QTest>

// Runs configuration texts through coreconfig::withoutControlEntries and compares each result with
// an exact expected text, so even a stray line break fails a row. Qt Test fills the table from the
// _data method, then calls the test once for each row. Some rows lose entries; the others must
// come back unchanged and guard against cutting too much.
class CoreConfigTextTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutControlEntries_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("expected");
        // Follows the dropped entry in many rows: a value read one line too far would swallow it.
        const QString rest = QStringLiteral("mode: rule\n");
        const auto row = [](const char *name, const QString &config, const QString &expected) {
            QTest::newRow(name) << config << expected;
        };
        const auto same = [](const char *name, const QString &config) { QTest::newRow(name) << config << config; };

        same("no control entries", "mixed-port: 7890\nmode: rule\nproxies:\n  - name: a\n    type: ss\n");
        same("empty", "");
        row("control address and secret", "external-controller: 0.0.0.0:9090\nsecret: abc\n" + rest, rest);
        row("among other entries", "mixed-port: 7890\nsecret: abc\nallow-lan: false\n",
            "mixed-port: 7890\nallow-lan: false\n");
        row("every control key", "external-controller-tls: 0.0.0.0:9443\nexternal-controller-cors: {}\n"
                                 "external-controller-unix: mihomo.sock\nexternal-ui: ui\nexternal-ui-name: xd\n"
                                 "external-ui-url: https://ui.example/x.zip\n" + rest,
            rest);
        row("quoted keys", "\"secret\": abc\n'external-controller': 0.0.0.0:9090\n\"external-ui\" : ui\n" + rest, rest);
        // Dropping the escaped quote instead of decoding it would turn the first key into secret
        // and cut an entry that has to stay.
        row("escaped and doubled quotes in keys", "\"sec\\\"ret\": a\n'it''s': b\n" + rest,
            "\"sec\\\"ret\": a\n'it''s': b\n" + rest);
        // The last line has no blank after its colon, so YAML reads it as a plain scalar, not as a
        // key.
        same("keys that only look alike", "secret-key: a\nsecrets: b\nmy-secret: c\nexternal: d\nexternal-dns: e\n"
                                          "Secret: f\nsecret:x\n");
        same("nested control keys", "proxies:\n  - name: a\n    secret: b\n    external-controller: c\n"
                                    "tun:\n  secret: d\n");
        row("empty value", "secret:\n" + rest, rest);
        row("blank before the colon", "secret : abc\n" + rest, rest);
        row("value with a colon", "external-controller: '[::]:9090'\n" + rest, rest);
        row("comment after the value", "secret: abc # the service's\n" + rest, rest);
        row("literal block scalar", "secret: |\n  line one\n  secret: not a key\n  # not a comment\n" + rest, rest);
        row("folded block scalar with indicators", "secret: >-2\n   a\n   b\n" + rest, rest);
        // The empty line stays although the value around it goes, hence the line break that opens
        // the expected text.
        row("empty line inside a block scalar", "secret: |\n  a\n\n  b\n" + rest, "\n" + rest);
        row("nested mapping",
            "external-controller-cors:\n  allow-origins:\n    - '*'\n  allow-private-network: true\n" + rest, rest);
        // YAML lets a sequence sit at its key's own column, so the lines starting with a dash, the
        // bare one included, still belong to the dropped value.
        row("sequence at the key's column", "external-ui-url:\n- a\n-\n- b\n" + rest, rest);
        row("double-quoted scalar over lines", "secret: \"abc\n  def \\\" ghi\n\"\n" + rest, rest);
        // The doubled quote does not close the scalar, so the second line is still value although
        // it looks like an entry of its own.
        row("single-quoted scalar over lines", "secret: 'it''s\nmode: not a key'\n" + rest, rest);
        // The bracket inside the quoted "b]" is text; counted as a closing one, it would upset the
        // nesting.
        row("flow collection over lines",
            "external-controller-cors: {allow-origins: [a,\n  \"b]\"], x: 1}\nsecret: [1,\n2]\n" + rest, rest);
        row("anchor and tag", "secret: &s !!str \"abc\n def\"\nexternal-ui: !!str ui\n" + rest, rest);
        // Values that are kept need the same tracking: without it, the lines starting with secret
        // would be cut out of them.
        same("kept scalar over lines that looks like a key", "name: \"a\nsecret: b\"\nrules: [\nsecret: c]\n");
        same("apostrophe in a plain scalar", "name: it's\nother: x'\n");
        // A quote opens a scalar only at the start of a value. Taken as an opening one here, the
        // apostrophe would swallow the mode line.
        row("apostrophe in a dropped plain scalar", "secret: it's\n" + rest, rest);
        same("flow style elsewhere", "proxies: [{name: a, secret: b}]\nrules: [MATCH]\n");
        // The indented comment goes with the entry above it; the one at column 0 stays.
        row("comments", "# head\nsecret: abc # trailing\n# between\n  # indented\nmode: rule # c\n",
            "# head\n# between\nmode: rule # c\n");
        row("document markers", "%YAML 1.2\n---\nsecret: a\n" + rest + "...\n", "%YAML 1.2\n---\n" + rest + "...\n");
        row("marker ends a value", "secret: |\n  a\n---\nb: 1\n", "---\nb: 1\n");
        row("carriage returns", "secret: a\r\n  b\r\nmode: rule\r\n", "mode: rule\r\n");
        row("no line break at the end", rest + "secret: abc", rest);
        // The mark must neither hide the key right behind it nor go with that key's line.
        row("byte order mark", QStringLiteral("\uFEFFsecret: abc\n") + rest, QStringLiteral("\uFEFF") + rest);
        row("control entries alone", "secret: a\nexternal-controller: b\n", "");
        row("non-ASCII kept", QStringLiteral("secret: 密钥\nname: 香港 01\n"), QStringLiteral("name: 香港 01\n"));
    }

    void withoutControlEntries()
    {
        QFETCH(QString, config);
        QFETCH(QString, expected);
        QCOMPARE(coreconfig::withoutControlEntries(config), expected);
    }
};

QTEST_GUILESS_MAIN(CoreConfigTextTest)
#include "tst_core_config_text.moc"
