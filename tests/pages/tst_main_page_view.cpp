// The main screen's view as screen readers and the pointer see it: every
// text readable and every control named by its caption and pressable, the
// announcement dimming the whole window and taking all pointer input until
// "知道了", the trial card and the snack bar leaving the rest usable.
#include "pages/main_page.h"

#include "api/api_client.h"
#include "support/accessibility_tree.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "window_channel.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const QString DemoEmail = QStringLiteral("demo@brivane.test");
const QString DemoPassword = QStringLiteral("brivane-demo");

// Writes down what it is sent instead of moving a window.
class RecordingWindowChannel : public WindowChannel
{
public:
    using WindowChannel::WindowChannel;
    QStringList sent;

protected:
    void _handle(const QString &method) override { sent.append(method); }
};

} // namespace

class MainPageViewTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<devservice::LocalCa> _ca;
    std::unique_ptr<devservice::DevService> _service;
    std::unique_ptr<ApiClient> _client;
    std::unique_ptr<MainPageState> _state;
    RecordingWindowChannel _channel;
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;

    QList<AccessibleNode> tree() const { return accessibleTree(_window.get()); }
    QAccessibleInterface *text(const QString &name) const { return find(tree(), QAccessible::StaticText, name); }
    QAccessibleInterface *button(const QString &name) const { return find(tree(), QAccessible::Button, name); }

    QQuickItem *item(const char *name) const { return _window->findChild<QQuickItem *>(name); }
    QPoint centreOf(QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    QQuickItem *barButton(const char *which) const
    {
        QQuickItem *bar = nullptr;
        for (QQuickItem *candidate : _window->findChildren<QQuickItem *>()) {
            if (candidate->property(which).value<QQuickItem *>()) {
                bar = candidate;
                break;
            }
        }
        return bar ? bar->property(which).value<QQuickItem *>() : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
        _ca = std::make_unique<devservice::LocalCa>();
        _service = std::make_unique<devservice::DevService>(*_ca);
        QVERIFY(_service->listen());
        _service->addAccount(DemoEmail, DemoPassword, QString(), devservice::DevService::demoMeData());
        _service->setNodes(devservice::DevService::demoNodes());

        ApiClient::Options options;
        options.hosts = QStringList(_service->hostPort());
        options.extraCaCertificates = _ca->caCertificates();
        options.route = NetworkRoute();
        options.preferencesFile = _dir.filePath(QStringLiteral("prefs.ini"));
        // The first of many hosts: no end-of-service notice.
        for (int i = 1; i < 17; ++i)
            options.hosts.append(_service->hostPort());
        _client = std::make_unique<ApiClient>(options);
        runTask(_client->login(DemoEmail, DemoPassword));

        MainPageState::Options stateOptions;
        stateOptions.preferencesFile = options.preferencesFile;
        _state = std::make_unique<MainPageState>(*_client, stateOptions);

        _engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&_engine);
        component.setData(R"(
            import QtQuick
            import Brivane
            Window {
                id: window
                required property MainPageState pageState
                required property WindowChannel channel
                width: 340
                height: 600
                visible: true
                MainPage {
                    anchors.fill: parent
                    pageState: window.pageState
                    channel: window.channel
                }
            }
        )", QUrl(QStringLiteral("qrc:/main_page_view.qml")));
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{"pageState", QVariant::fromValue(_state.get())},
             {"channel", QVariant::fromValue(static_cast<WindowChannel *>(&_channel))}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        _window.reset(qobject_cast<QQuickWindow *>(root.release()));
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanupTestCase()
    {
        _window.reset();
        _state.reset();
    }

    // The screen comes up with the account and the service's announcement
    // over it; until "知道了" nothing beneath takes a pointer press, the
    // window bar included.
    void firstShowAndAnnouncement()
    {
        QTRY_VERIFY(text(QStringLiteral("季度套餐")));
        for (const char *name : {"Brivane VPN", "智能链路", "未连接", "当前套餐"})
            QVERIFY2(text(QString::fromUtf8(name)), name);
        for (const char *name : {"连接", "退出登录", "最小化", "关闭"})
            QVERIFY2(button(QString::fromUtf8(name)), name);

        QTRY_VERIFY(_state->noticeVisible());
        QTRY_VERIFY(text(QStringLiteral("通知")));
        QVERIFY(text(QString::fromStdString(devservice::DevService::demoMeData()["announcement"].get<std::string>())));
        QAccessibleInterface *understood = button(QStringLiteral("知道了"));
        QVERIFY(understood);

        QQuickItem *close = barButton("closeButton");
        QQuickItem *minimize = barButton("minimizeButton");
        QVERIFY(close && minimize);
        _channel.sent.clear();
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centreOf(close));
        QTest::mouseClick(_window.get(), Qt::RightButton, {}, QPoint(40, 18)); // the title area
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centreOf(item("toggleButton")));
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centreOf(item("logoutButton")));
        QVERIFY(_channel.sent.isEmpty());
        QVERIFY(!_state->connecting());
        QVERIFY(_state->noticeVisible());

        QVERIFY(press(understood));
        QVERIFY(!_state->noticeVisible());
        QTRY_VERIFY(!text(QStringLiteral("通知")));
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centreOf(minimize));
        QCOMPARE(_channel.sent, QStringList{"minimize"});
    }

    // The trial card across the top and the snack bar at the bottom leave
    // the rest of the screen usable.
    void trialCardAndSnackBar()
    {
        _state->_showTrialNotice(QStringLiteral("体验卡剩余 1 天"));
        QTRY_VERIFY(text(QStringLiteral("体验账户提示")));
        QVERIFY(text(QStringLiteral("体验卡剩余 1 天")));
        _state->_showSnackBar(QStringLiteral("检测到第四台设备登录\n您已被踢下线"), QStringLiteral("我知道了"), 1h);
        QTRY_VERIFY(text(QStringLiteral("检测到第四台设备登录\n您已被踢下线")));

        _channel.sent.clear();
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centreOf(barButton("minimizeButton")));
        QCOMPARE(_channel.sent, QStringList{"minimize"});

        // A new snack bar takes the place of the one shown.
        _state->_showSnackBar(QStringLiteral("连接已断开，请重新连接"), QStringLiteral("知道了"), 1h);
        QTRY_VERIFY(text(QStringLiteral("连接已断开，请重新连接")));
        QVERIFY(!text(QStringLiteral("检测到第四台设备登录\n您已被踢下线")));

        // Two "知道了" now: the trial card's and the snack bar's.
        QList<QAccessibleInterface *> understood;
        for (const AccessibleNode &n : tree()) {
            if (n.role == QAccessible::Button && n.name == QStringLiteral("知道了"))
                understood.append(n.iface);
        }
        QCOMPARE(understood.size(), 2);
        for (QAccessibleInterface *action : understood)
            QVERIFY(press(action));
        QVERIFY(!_state->snackBarVisible());
        QVERIFY(!_state->trialNoticeVisible());
        QTRY_VERIFY(!text(QStringLiteral("体验账户提示")));
    }

    // The round button: its press starts a connect that fails here (no
    // core), and the error line shows why.
    void connectButtonAndErrorLine()
    {
        QAccessibleInterface *connect = button(QStringLiteral("连接"));
        QVERIFY(connect);
        QVERIFY(press(connect));
        QVERIFY(_state->connecting());
        QTRY_VERIFY(!_state->connecting());
        QVERIFY(_state->hasError());
        QTRY_VERIFY(text(_state->error()));
        QVERIFY(_state->error().startsWith(QStringLiteral("未找到 ")));
        QVERIFY(text(QStringLiteral("未连接")));
        QVERIFY(button(QStringLiteral("连接")));
    }

    void logoutButton()
    {
        QSignalSpy loggedOut(_state.get(), &MainPageState::loggedOut);
        QVERIFY(press(button(QStringLiteral("退出登录"))));
        QTRY_COMPARE(loggedOut.size(), 1);
        QVERIFY(!_client->hasToken());
    }
};

QTEST_MAIN(MainPageViewTest)
#include "tst_main_page_view.moc"
