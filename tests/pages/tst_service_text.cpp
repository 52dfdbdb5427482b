// What the service sends is shown as plain text, exactly as sent: the real
// screens, fed through the local service with texts that hold markup (an
// image, bold, a link, an entity), draw them character for character and
// fetch nothing they name. A local server stands where the image and the
// link point, and must see no request. The trial card comes up once
// connected, here through the stand-in core with the recording helper in
// the helper's place.
#include "pages/login_page.h"
#include "pages/main_page.h"

#include "engine/connection.h"

#include "api/api_client.h"
#include "support/helper_fixture.h"
#include "support/program_run.h"
#include "support/run_task.h"
#include "window_channel.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

using namespace testsupport;

// How long a step may take to settle on a loaded machine.
constexpr int SettleLimit = 30000;
using nlohmann::json;

namespace {

const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");

// Where the service texts' images and links point: writes down the path of
// every request it gets, and has nothing to give.
class Watch : public QTcpServer
{
public:
    Watch()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->canReadLine())
                        return;
                    const QList<QByteArray> request = socket->readLine().split(' ');
                    paths.append(QString::fromLatin1(request.value(1)));
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }

    int connections = 0;
    QStringList paths;
};

class NoWindowChannel : public WindowChannel
{
public:
    using WindowChannel::WindowChannel;

protected:
    void _handle(const QString &) override {}
};

// The Text items a window draws, popups and the node list's rows included.
QList<QQuickItem *> textItems(QQuickItem *item)
{
    QList<QQuickItem *> found;
    if (item->inherits("QQuickText"))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found.append(textItems(child));
    return found;
}

} // namespace

class ServiceTextTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    RecordingHelper _recording;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;
    std::unique_ptr<ApiClient> _client;
    Watch _watch;
    NoWindowChannel _channel;
    QQmlEngine _engine;
    int _round = 0;

    ApiClient::Options clientOptions()
    {
        ApiClient::Options options;
        // The first of many hosts: no end-of-service notice.
        for (int i = 0; i < 17; ++i)
            options.hosts.append(_service->hostPort());
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _dir.filePath(QStringLiteral("prefs-%1.ini").arg(++_round));
        return options;
    }

    // A window showing `screen` on `state`.
    std::unique_ptr<QQuickWindow> show(const char *screen, QObject *state)
    {
        QQmlComponent component(&_engine);
        component.setData(QStringLiteral(R"(
            import QtQuick
            import Brivane
            Window {
                id: window
                required property QtObject pageState
                required property WindowChannel channel
                width: 340
                height: 600
                visible: true
                %1 {
                    anchors.fill: parent
                    pageState: window.pageState
                    channel: window.channel
                }
            }
        )").arg(QString::fromLatin1(screen)).toUtf8(), QUrl(QStringLiteral("qrc:/service_text.qml")));
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{"pageState", QVariant::fromValue(state)},
             {"channel", QVariant::fromValue(static_cast<WindowChannel *>(&_channel))}}));
        if (!root)
            qWarning() << component.errorString();
        return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(root.release()));
    }

    // The Text items below `root` that show `text` exactly, as plain text.
    static int plainTexts(QQuickItem *root, const QString &text)
    {
        if (!root)
            return -1;
        int count = 0;
        for (QQuickItem *item : textItems(root)) {
            if (item->property("text").toString() == text
                && item->property("textFormat").toInt() == int(Qt::PlainText))
                ++count;
        }
        return count;
    }
    static int plainTexts(QQuickWindow *window, const QString &text) { return plainTexts(window->contentItem(), text); }

    // An item of the window by its name; for a popup, what it shows.
    static QQuickItem *part(QQuickWindow *window, const char *name)
    {
        QObject *found = window->findChild<QObject *>(QString::fromLatin1(name));
        if (auto *item = qobject_cast<QQuickItem *>(found))
            return item;
        return found ? found->property("contentItem").value<QQuickItem *>() : nullptr;
    }

    // Every Text item of the window that holds `text` draws it as plain text.
    static QStringList notPlain(QQuickWindow *window, const QString &text)
    {
        QStringList found;
        for (QQuickItem *item : textItems(window->contentItem())) {
            const QString shown = item->property("text").toString();
            if (shown.contains(text) && item->property("textFormat").toInt() != int(Qt::PlainText))
                found.append(shown);
        }
        return found;
    }

    void markupTable()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << QStringLiteral("前<img src=\"%1\">后").arg(_watch.url(QStringLiteral("/x.png")));
        QTest::newRow("bold") << QStringLiteral("a<b>c");
        QTest::newRow("link") << QStringLiteral("<a href=\"%1\">官网</a>").arg(_watch.url(QStringLiteral("/link")));
        QTest::newRow("entity") << QStringLiteral("&lt;b&gt; &amp; &#x41;");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(_watch.isListening());
        isolateUserFolders(_dir);
        _recording.setUp(_dir);
        QVERIFY(copyExecutable(RecordingHelper::program(),
                               besideProgram(platform::executableName(QStringLiteral("watchdog")))));
        QVERIFY(copyExecutable(buildDir() + QStringLiteral("/bin/") + platform::executableName(QStringLiteral("standin-core")),
                               platform::filePath(platform::applicationSupportFolder(), platform::coreImageName())));
        QVERIFY2(!portOpen(9090) && !portOpen(7890), "ports 9090 and 7890 must be free");
        _ca = std::make_unique<devservice::LocalCa>();
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        _service->addAccount(DemoEmail, DemoPassword, QString(), devservice::DevService::demoMeData());
        _client = std::make_unique<ApiClient>(clientOptions());
        runTask(_client->login(DemoEmail, DemoPassword));
        _engine.addImportPath(QStringLiteral("qrc:/"));
    }

    void cleanup()
    {
        _service->clearReplies();
        if (QTest::currentTestFailed())
            killProcessesUnder(platform::applicationSupportFolder());
    }

    // The main screen with the service's text as the announcement, the plan,
    // the invite code, a node's name, flag and region, the message of a
    // refused connect and the trial banner: the announcement, the plan card,
    // the invite chip, the node picker's row, the node chip, the region's
    // snack bar, the error line and the trial card show it as sent.
    void mainScreen_data() { markupTable(); }
    void mainScreen()
    {
        QFETCH(QString, text);
        json me = devservice::DevService::demoMeData();
        me["announcement"] = text.toStdString();
        me["subscription"]["plan"] = text.toStdString();
        me["inviteCode"] = text.toStdString();
        me["trialBanner"] = text.toStdString();
        _service->setMeData(DemoEmail, me);
        const json entry = {{"name", text.toStdString()}, {"flag", text.toStdString()}, {"region", text.toStdString()},
                            {"delay", 38}, {"load", 42}, {"bandwidth", 1000}, {"uptime", 99.9}};
        json region = entry;
        region["isReal"] = false;
        json node = entry;
        node["isReal"] = true;
        _service->setNodes(json::array({region, node}));
        _service->setReply("GET", "/api/v1/client/config", devservice::envelope(403, 403, text));

        MainPageState::Options options;
        options.preferencesFile = _dir.filePath(QStringLiteral("main-%1.ini").arg(++_round));
        MihomoEngine::Options engine;
        engine.probeUrl = QStringLiteral("http://127.0.0.1:1/");
        Connection connection(engine);
        MainPageState state(*_client, connection, options);
        std::unique_ptr<QQuickWindow> window = show("MainPage", &state);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QTRY_VERIFY_WITH_TIMEOUT(state.noticeVisible(), SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(plainTexts(part(window.get(), "notice"), text), 1, SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(plainTexts(part(window.get(), "planRow"), text), 1, SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(plainTexts(part(window.get(), "inviteCode"), text), 1, SettleLimit);
        state.hideNotice();

        state.openNodePicker();
        QTRY_VERIFY_WITH_TIMEOUT(state.nodePickerOpen(), SettleLimit);
        // Two rows, each with the name and the flag.
        QTRY_COMPARE_WITH_TIMEOUT(plainTexts(part(window.get(), "nodeList"), text), 4, SettleLimit);
        state.chooseNode(0);
        QTRY_COMPARE_WITH_TIMEOUT(state.nodeLabel(), text + QLatin1Char(' ') + text, SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(plainTexts(part(window.get(), "nodeChip"), state.nodeLabel()), 1, SettleLimit);
        QVERIFY(state.snackBarVisible());
        QTRY_COMPARE_WITH_TIMEOUT(
            plainTexts(part(window.get(), "snackBar"), QStringLiteral("已切换到") + text + QStringLiteral("超级智能节点")), 1,
            SettleLimit);
        state.dismissSnackBar();

        state.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(state.hasError(), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(!state.connecting(), SettleLimit);
        QCOMPARE(state.error(), text);
        QTRY_VERIFY_WITH_TIMEOUT(part(window.get(), "errorLine")->isVisible(), SettleLimit);
        QCOMPARE(plainTexts(part(window.get(), "errorLine"), text), 1);

        // A trial plan, which the connect's own refresh of the account
        // brings: from the next connect on, the trial card shows the banner.
        me["subscription"]["plan"] = "体验卡";
        _service->setMeData(DemoEmail, me);
        _service->clearReplies();
        state.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(state.connected(), SettleLimit);
        QTRY_COMPARE_WITH_TIMEOUT(state.plan(), QStringLiteral("体验卡"), SettleLimit);
        state.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(!state.connected() && !state.connecting(), SettleLimit);
        state.hideTrialNotice();
        state.toggle();
        QTRY_VERIFY_WITH_TIMEOUT(state.connected(), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(state.trialNoticeVisible(), SettleLimit);
        QCOMPARE(state.trialNoticeText(), text);
        QTRY_COMPARE_WITH_TIMEOUT(plainTexts(part(window.get(), "trialNotice"), text), 1, SettleLimit);

        QCOMPARE(notPlain(window.get(), text), QStringList());
        window.reset();
        runTask(state.shutdown());
    }

    // The login screen's error line shows the service's message as sent.
    void loginErrorLine_data() { markupTable(); }
    void loginErrorLine()
    {
        QFETCH(QString, text);
        _service->setReply("POST", "/api/v1/auth/login", devservice::envelope(200, 1001, text));
        ApiClient client(clientOptions());
        LoginPageState state(client, CredentialStore({QStringLiteral("Brivane VPN service text test"),
                                                      QStringLiteral("pw")}));
        state.setRemember(false);
        std::unique_ptr<QQuickWindow> window = show("LoginPage", &state);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        state.setEmail(DemoEmail);
        state.setPassword(DemoPassword);
        state.submit();
        QTRY_VERIFY_WITH_TIMEOUT(state.hasError(), SettleLimit);
        QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), SettleLimit);
        QCOMPARE(state.error(), text);
        QTRY_COMPARE_WITH_TIMEOUT(plainTexts(window.get(), text), 1, SettleLimit);
        QCOMPARE(notPlain(window.get(), text), QStringList());
    }

    // Nothing the texts named was fetched. A rich text naming the watch
    // reaches it, so it would have seen the fetches had there been any; its
    // request comes after every screen above was drawn.
    void nothingFetched()
    {
        QQmlComponent component(&_engine);
        component.setData(QStringLiteral(R"(
            import QtQuick
            Window {
                width: 100
                height: 100
                visible: true
                Text { textFormat: Text.RichText; text: '<img src="%1">' }
            }
        )").arg(_watch.url(QStringLiteral("/control.png"))).toUtf8(), QUrl(QStringLiteral("qrc:/control.qml")));
        std::unique_ptr<QObject> control(component.create());
        QVERIFY2(control, qPrintable(component.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(!_watch.paths.isEmpty(), SettleLimit);
        QCOMPARE(_watch.paths.join(u' '), QStringLiteral("/control.png"));
        QCOMPARE(_watch.connections, 1);
    }
};

QTEST_MAIN(ServiceTextTest)
#include "tst_service_text.moc"
