#include "api/network_route.h"
#include "api/query_normalizer.h"

#include <QTest>

class RequestEncodingTest : public QObject
{
    Q_OBJECT

private slots:
    void queryValue_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QByteArray>("sent");

        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("plain") << "asia-1" << QByteArray("asia-1");
        QTest::newRow("chinese") << QString::fromUtf8("亚洲") << QByteArray("%E4%BA%9A%E6%B4%B2");
        QTest::newRow("blank") << "Hong Kong" << QByteArray("Hong%20Kong");
        QTest::newRow("not allowed in a query")
            << "\"<>[]\\^`{|}" << QByteArray("%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D");
        QTest::newRow("control characters") << QString::fromLatin1("a\tb\nc\x7f")
                                            << QByteArray("a%09b%0Ac%7F");
        QTest::newRow("allowed in a query") << "-._~!$'()*,;:@/?"
                                            << QByteArray("-._~!$'()*,;:@/?");
        QTest::newRow("delimiters escaped") << "a&b=c+d#e" << QByteArray("a%26b%3Dc%2Bd%23e");
        QTest::newRow("lone percent") << "100%" << QByteArray("100%25");
        QTest::newRow("percent before non-hex") << "%zz%4" << QByteArray("%25zz%254");
        QTest::newRow("escape kept, hex upper-cased") << "%e4%ba%9a" << QByteArray("%E4%BA%9A");
        QTest::newRow("escape of unreserved decoded") << "%41%2d%7E%5f" << QByteArray("A-~_");
        QTest::newRow("escaped delimiter stays escaped") << "%26%3d" << QByteArray("%26%3D");
        QTest::newRow("emoji") << QString::fromUtf8("🇯🇵") << QByteArray("%F0%9F%87%AF%F0%9F%87%B5");
    }

    void queryValue()
    {
        QFETCH(QString, region);
        QFETCH(QByteArray, sent);
        QCOMPARE(normalizedQueryValue(region), sent);
    }

    void route_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("proxied");

        QTest::newRow("no proxy set") << "" << "" << "api.brivane.com" << 443 << false;
        QTest::newRow("proxy used") << "http://10.1.2.3:3128" << "" << "api.brivane.com" << 443 << true;
        QTest::newRow("bare host:port") << "10.1.2.3:3128" << "" << "api.brivane.com" << 443 << true;
        QTest::newRow("loopback always direct") << "http://10.1.2.3:3128" << "" << "127.0.0.1" << 443 << false;
        QTest::newRow("localhost always direct") << "http://10.1.2.3:3128" << "" << "localhost" << 443 << false;
        QTest::newRow("star") << "http://p:1" << "*" << "api.brivane.com" << 443 << false;
        QTest::newRow("domain and subdomains") << "http://p:1" << "brivane.com" << "api.brivane.com" << 443 << false;
        QTest::newRow("leading dot") << "http://p:1" << ".brivane.com" << "brivane.com" << 443 << false;
        QTest::newRow("suffix is not a subdomain") << "http://p:1" << "brivane.com" << "notbrivane.com" << 443 << true;
        QTest::newRow("host:port matches port") << "http://p:1" << "api.brivane.com:443" << "api.brivane.com" << 443 << false;
        QTest::newRow("host:port other port") << "http://p:1" << "api.brivane.com:8443" << "api.brivane.com" << 443 << true;
        QTest::newRow("cidr") << "http://p:1" << "10.0.0.0/8" << "10.9.8.7" << 443 << false;
        QTest::newRow("cidr miss") << "http://p:1" << "10.0.0.0/8" << "11.9.8.7" << 443 << true;
        QTest::newRow("list with blanks") << "http://p:1" << "a.test, brivane.net ,c.test" << "x.brivane.net" << 443 << false;
        QTest::newRow("https proxy not usable") << "https://p:1" << "" << "api.brivane.com" << 443 << false;
    }

    void route()
    {
        QFETCH(QString, proxy);
        QFETCH(QString, noProxy);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, proxied);
        const QNetworkProxy chosen = NetworkRoute::fromSettings(proxy, noProxy).proxyFor(host, port);
        QCOMPARE(chosen.type() != QNetworkProxy::NoProxy, proxied);
    }

    void proxyCredentialsAndPort()
    {
        const QNetworkProxy proxy =
            NetworkRoute::fromSettings("http://user:p%40ss@proxy.lan", "").proxyFor("api.brivane.com", 443);
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QString("proxy.lan"));
        QCOMPARE(proxy.port(), quint16(80));
        QCOMPARE(proxy.user(), QString("user"));
        QCOMPARE(proxy.password(), QString("p@ss"));
    }
};

QTEST_GUILESS_MAIN(RequestEncodingTest)
#include "tst_request_encoding.moc"
