// The main screen's view as screen readers and the pointer see it: every
// text readable and every control named by its caption and pressable, the
// announcement dimming the whole window and taking all pointer input until
// "知道了", the trial card and the snack bar leaving the rest usable.
#include "pages/main_page.h"
#include "pages/node_list_model.h"

#include "engine/connection.h"

#include "api/api_client.h"
#include "support/accessibility_tree.h"
#include "support/helper_fixture.h"
#include "support/run_task.h"
#include "window_channel.h"

#include "dev_service.h"
#include "local_ca.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

using namespace testsupport;
using namespace std::chrono_literals;
using nlohmann::json;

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
    Connection _connection{MihomoEngine::Options{}};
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

    QRect sceneRect(QQuickItem *item) const
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    }
    QImage grab(const QRect &rect) const { return _window->grabWindow().copy(rect); }
    // Where the pointer rests over nothing pressable.
    QPoint away() const { return QPoint(5, _window->height() / 2); }

    // The object names of the controls the keyboard's focus passes, from
    // the one it has now, Tab (or Shift+Tab) pressed count times.
    QStringList focusChain(int count, Qt::KeyboardModifiers modifiers = {})
    {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(_window.get(), modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
            QQuickItem *focused = _window->activeFocusItem();
            names.append(focused ? focused->objectName() : QString());
        }
        return names;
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
        _state = std::make_unique<MainPageState>(*_client, _connection, stateOptions);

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
        for (const char *name : {"Brivane VPN", "未连接", "当前套餐", "有效期至", "UTC+8 ", "2031-06-30 23:59",
                                 "BRV8K2Q"})
            QVERIFY2(text(QString::fromUtf8(name)), name);
        for (const char *name : {"智能链路", "连接", "订阅 / 续费", "退出登录", "邀请码", "分销商", "最小化", "关闭"})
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
        _state->_notices.showTrial(QStringLiteral("体验卡剩余 1 天"));
        QTRY_VERIFY(text(QStringLiteral("体验账户提示")));
        QVERIFY(text(QStringLiteral("体验卡剩余 1 天")));
        _state->_notices.showSnackBar(QStringLiteral("检测到第四台设备登录\n您已被踢下线"), QStringLiteral("我知道了"), 1h);
        QTRY_VERIFY(text(QStringLiteral("检测到第四台设备登录\n您已被踢下线")));

        _channel.sent.clear();
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centreOf(barButton("minimizeButton")));
        QCOMPARE(_channel.sent, QStringList{"minimize"});

        // A new snack bar takes the place of the one shown.
        _state->_notices.showSnackBar(QStringLiteral("连接已断开，请重新连接"), QStringLiteral("知道了"), 1h);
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

    // The trial card lies below the window bar: its buttons stay clear.
    void trialCardBelowTheBar()
    {
        _state->_notices.showTrial(QStringLiteral("体验卡剩余 1 天"));
        QObject *card = _window->findChild<QObject *>("trialNotice");
        QTRY_VERIFY(card->property("opened").toBool());
        QCOMPARE(card->property("y").toReal(), 36.0 + 20.0);
        QCOMPARE(card->property("x").toReal(), 14.0);
        _state->hideTrialNotice();
        QTRY_VERIFY(!card->property("visible").toBool());
    }

    // Every pressable control of the screen draws a light veil under the
    // pointer and a stronger one while pressed, and shows a pointing hand.
    // The press is let go away from the control, so it presses nothing.
    void pointerFeedback_data()
    {
        QTest::addColumn<QString>("control");
        for (const char *name : {"nodeChip", "toggleButton", "subscribeButton", "logoutButton", "inviteChip"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void pointerFeedback()
    {
        QFETCH(QString, control);
        QQuickItem *target = item(control.toLatin1().constData());
        QVERIFY(target);
        const QRect rect = sceneRect(target);
        QTest::mouseMove(_window.get(), away());
        QTRY_COMPARE(_window->cursor().shape(), Qt::ArrowCursor);
        const QImage idle = grab(rect);

        QTest::mouseMove(_window.get(), centreOf(target));
        QTRY_VERIFY(grab(rect) != idle);
        QTRY_COMPARE(_window->cursor().shape(), Qt::PointingHandCursor);
        const QImage hovered = grab(rect);

        QTest::mousePress(_window.get(), Qt::LeftButton, {}, centreOf(target));
        QTRY_VERIFY(grab(rect) != hovered);
        QTest::mouseMove(_window.get(), away());
        QTest::mouseRelease(_window.get(), Qt::LeftButton, {}, away());
        QVERIFY(!_state->connecting());
        QVERIFY(!_state->nodePickerOpen());
        QVERIFY(!_state->snackBarVisible());
    }

    // Tab and Shift+Tab pass the controls in reading order and round again;
    // the focused one is ringed, and Space or Enter presses it.
    void keyboard()
    {
        _window->requestActivate();
        _window->contentItem()->forceActiveFocus();
        const QStringList order{"nodeChip", "toggleButton", "subscribeButton", "logoutButton", "inviteChip",
                                "distributorButton"};
        QCOMPARE(focusChain(7), order + QStringList{"nodeChip"});
        QStringList back = order.mid(0, 5);
        std::reverse(back.begin(), back.end());
        back.prepend("distributorButton");
        QCOMPARE(focusChain(6, Qt::ShiftModifier), back);

        QQuickItem *chip = item("nodeChip");
        QVERIFY(chip->hasActiveFocus());
        QQuickItem *ring = nullptr;
        for (QQuickItem *child : chip->findChildren<QQuickItem *>("focusRing"))
            ring = child;
        QVERIFY(ring && ring->isVisible());
        QTest::keyClick(_window.get(), Qt::Key_Space);
        QTRY_VERIFY(_state->nodePickerOpen());
        QTRY_COMPARE(_window->findChild<QObject *>("nodePicker")->property("position").toReal(), 1.0);
        QTest::keyClick(_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!_state->nodePickerOpen());
        QTRY_VERIFY(!_state->_nodes._pickerPending);
        QVERIFY(!ring->isVisible() || chip->hasActiveFocus());
    }

    // Nothing under the pointer moves when the expiry row comes and goes or
    // the error line shows and goes.
    void nothingMoves()
    {
        const auto places = [this] {
            QList<QRect> out;
            for (const char *name : {"nodeChip", "toggleButton", "subscribeButton", "logoutButton", "inviteChip"})
                out.append(sceneRect(item(name)));
            return out;
        };
        const QList<QRect> before = places();
        const std::optional<QString> expiresAt = _state->_account._expiresAt;
        QVERIFY(expiresAt);
        _state->_account._expiresAt.reset();
        emit _state->accountChanged();
        QTRY_VERIFY(!text(QStringLiteral("有效期至")));
        QCOMPARE(places(), before);
        _state->_control._setError(QStringLiteral("未找到 mihomo，请把它放到程序旁边"));
        QTRY_VERIFY(text(QStringLiteral("未找到 mihomo，请把它放到程序旁边")));
        QCOMPARE(places(), before);
        _state->_control._setError(std::nullopt);
        _state->_account._expiresAt = expiresAt;
        emit _state->accountChanged();
        QTRY_VERIFY(text(QStringLiteral("有效期至")));
        QCOMPARE(places(), before);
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

    // The three states of the connection as the screen shows them. While
    // connecting only the round button is out of use.
    void connectionStates_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QColor>("dot");

        const QColor green = QColor::fromRgba(0xFF34D399);
        const QColor grey = QColor::fromRgba(0xFF8B96BB);
        QTest::newRow("idle") << false << false << "未连接" << "连接" << grey;
        QTest::newRow("connecting") << true << false << "连接中…" << "连接" << green;
        QTest::newRow("connected") << false << true << "已连接" << "断开" << green;
        QTest::newRow("disconnecting") << true << true << "连接中…" << "断开" << green;
    }

    void connectionStates()
    {
        QFETCH(bool, connecting);
        QFETCH(bool, connected);
        QFETCH(QString, status);
        QFETCH(QString, caption);
        QFETCH(QColor, dot);
        _state->_control._setConnecting(connecting);
        _state->_control._setConnected(connected);

        QTRY_VERIFY(text(status));
        QCOMPARE(item("statusText")->property("color").value<QColor>(), dot);
        QTRY_COMPARE(item("statusDot")->property("color").value<QColor>(), dot);
        QAccessibleInterface *toggle = button(caption);
        QVERIFY(toggle);
        QCOMPARE(item("toggleButton")->isEnabled(), !connecting);
        QCOMPARE(toggle->text(QAccessible::Description), connecting ? "正在处理" : "");
        for (const char *name : {"nodeChip", "subscribeButton", "logoutButton", "inviteChip", "distributorButton"})
            QVERIFY2(item(name)->isEnabled(), name);

        _state->_control._setConnecting(false);
        _state->_control._setConnected(false);
    }

    // While connected, the traffic line under the status text is read as
    // text; it moves nothing when it comes and goes.
    void trafficLine()
    {
        QQuickItem *line = item("trafficText");
        QVERIFY(line);
        QVERIFY(!line->isVisible());
        const QRect button = sceneRect(item("toggleButton"));

        _state->_control._setConnected(true);
        QTRY_VERIFY(line->isVisible());
        const QString shown = _state->trafficText();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(shown).hasMatch(),
                 qPrintable(shown));
        // Read whole, as it is at the time (the clock may have moved on).
        QTRY_VERIFY(text(_state->trafficText()));
        // Under the status text, above the round button, which stays put.
        QVERIFY(sceneRect(line).top() >= sceneRect(item("statusText")).bottom());
        QVERIFY(sceneRect(line).bottom() < button.top());
        QCOMPARE(sceneRect(item("toggleButton")), button);

        // Closed to the tray, the window lays out nothing of it; back on the
        // screen, it reads as it is now.
        const auto parts = [line] {
            QStringList texts;
            for (QQuickItem *part : line->childItems())
                texts.append(part->property("text").toString());
            return texts.join(QString());
        };
        _window->hide();
        QTRY_COMPARE(parts(), QString());
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTRY_VERIFY(parts().contains(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d$"))));
        QTRY_VERIFY(text(_state->trafficText()));

        _state->_control._setConnected(false);
        QTRY_VERIFY(!line->isVisible());
        QVERIFY(!text(shown));
        QCOMPARE(_state->trafficText(), "");
        QCOMPARE(sceneRect(item("toggleButton")), button);
    }

    // The node chip opens the picker; its rows are named by their labels,
    // their figures readable, and a press chooses. The picker closes with
    // nothing by its close button, Escape, a tap outside it and dragging it
    // down.
    void nodePicker()
    {
        QVERIFY(press(button(QStringLiteral("智能链路"))));
        QTRY_VERIFY(_state->nodePickerOpen());
        QTRY_VERIFY(text(QStringLiteral("选择节点")));
        QVERIFY(button(QStringLiteral("刷新节点")));
        QVERIFY(button(QStringLiteral("关闭节点列表")));
        QTRY_VERIFY(button(QStringLiteral("🇭🇰 香港 01")));
        for (const char *figure : {"香港 01", "38 ms", "42%", "1000 Mbps", "在线 99.9%", "在线 0.0%"})
            QVERIFY2(text(QString::fromUtf8(figure)), figure);

        QVERIFY(press(button(QStringLiteral("🇭🇰 香港 01"))));
        QVERIFY(!_state->nodePickerOpen());
        QTRY_VERIFY(button(QStringLiteral("🇭🇰 香港 01"))); // the chip
        QTRY_VERIFY(!text(QStringLiteral("选择节点")));

        const auto open = [this] {
            QVERIFY(press(button(_state->nodeLabel())));
            QTRY_VERIFY(_state->nodePickerOpen());
            QQuickItem *sheet = item("nodeList");
            QTRY_VERIFY(sheet && sheet->isVisible());
            // The opening slide has ended.
            QTRY_COMPARE(_window->findChild<QObject *>("nodePicker")->property("position").toReal(), 1.0);
        };
        const auto closedWithNothing = [this] {
            QTRY_VERIFY(!_state->nodePickerOpen());
            QTRY_VERIFY(!_state->_nodes._pickerPending);
            QCOMPARE(_state->nodeLabel(), "🇭🇰 香港 01");
        };

        open();
        // The chosen row is marked.
        QStringList descriptions;
        for (const AccessibleNode &n : tree()) {
            if (n.role == QAccessible::Button && n.name.contains(QStringLiteral("01")))
                descriptions.append(n.name + ':' + n.iface->text(QAccessible::Description));
        }
        // The chip, then the rows.
        QCOMPARE(descriptions.mid(0, 3),
                 (QStringList{"🇭🇰 香港 01:选择节点", "🇭🇰 香港 01:已选择", "🇯🇵 日本 东京 01:"}));
        QVERIFY(press(button(QStringLiteral("关闭节点列表"))));
        closedWithNothing();

        open();
        QTest::keyClick(_window.get(), Qt::Key_Escape);
        closedWithNothing();

        open();
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(_window->width() / 2, 60));
        closedWithNothing();

        open();
        const int top = _window->height() - 343;
        QPoint at(_window->width() / 2, top + 25);
        QTest::mousePress(_window.get(), Qt::LeftButton, {}, at);
        for (int i = 0; i < 20; ++i) {
            at.ry() += 15;
            QTest::mouseMove(_window.get(), at, 10);
        }
        QTest::mouseRelease(_window.get(), Qt::LeftButton, {}, at);
        closedWithNothing();
    }

    // The refresh button shows a spinner and takes no press while the list
    // is being loaded.
    void refreshButton()
    {
        QVERIFY(press(button(_state->nodeLabel())));
        QTRY_VERIFY(_state->nodePickerOpen());
        QTRY_VERIFY(button(QStringLiteral("刷新节点")));
        _service->setResponseDelay(400);
        _service->clearRequests();
        QVERIFY(press(button(QStringLiteral("刷新节点"))));
        QVERIFY(_state->nodesLoading());
        QTRY_COMPARE(button(QStringLiteral("刷新节点"))->text(QAccessible::Description), "正在加载");
        QVERIFY(press(button(QStringLiteral("刷新节点"))));
        QTRY_VERIFY(!_state->nodesLoading());
        QCOMPARE(_service->requests().size(), 1);
        QTRY_COMPARE(button(QStringLiteral("刷新节点"))->text(QAccessible::Description), "刷新节点");
        _service->setResponseDelay(0);
        _state->closeNodePicker();
        QTRY_VERIFY(!_state->_nodes._pickerPending);
    }

    // Rows are built as they scroll into view: a long list makes only the
    // few rows that fit.
    void longList()
    {
        std::vector<NodeRow> rows;
        for (int i = 0; i < 2000; ++i)
            rows.push_back(NodeRow::of({{"name", "节点 " + std::to_string(i)}, {"flag", "🇯🇵"}, {"isReal", true}}));
        _state->_nodes._setRows(std::move(rows));
        _state->openNodePicker();
        QTRY_VERIFY(_state->nodePickerOpen());
        QQuickItem *list = item("nodeList");
        QTRY_VERIFY(list && list->isVisible() && list->property("count").toInt() == 2000);
        QQuickItem *content = list->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QVERIFY2(content->childItems().size() < 30, qPrintable(QString::number(content->childItems().size())));
        QVERIFY(button(QStringLiteral("🇯🇵 节点 0")));
        QVERIFY(!button(QStringLiteral("🇯🇵 节点 1999")));
        _state->closeNodePicker();
        QTRY_VERIFY(!_state->_nodes._pickerPending);
        rows.clear();
        for (const json &entry : devservice::DevService::demoNodes())
            rows.push_back(NodeRow::of(entry));
        _state->_nodes._setRows(std::move(rows));
    }

    // The invite chip copies the link; the side tab and "订阅 / 续费" fall
    // back to the clipboard when no browser can be opened.
    void linksAndSnackBars()
    {
        QByteArray path = qgetenv("PATH");
        qputenv("PATH", _dir.filePath("no-programs").toUtf8());
        QVERIFY(press(button(QStringLiteral("邀请码"))));
        QTRY_VERIFY(text(QStringLiteral("邀请链接已复制，发给好友注册即可")));
        QCOMPARE(QGuiApplication::clipboard()->text(), _client->baseUrl() + "/register?invite=BRV8K2Q");

        QVERIFY(press(button(QStringLiteral("分销商"))));
        QTRY_VERIFY(text(QStringLiteral("无法自动打开浏览器，官网地址已复制")));
        QCOMPARE(QGuiApplication::clipboard()->text(), _client->baseUrl() + "/distributor");
        _state->dismissSnackBar();
        QVERIFY(press(button(QStringLiteral("订阅 / 续费"))));
        QTRY_VERIFY(text(QStringLiteral("无法自动打开浏览器，官网地址已复制")));
        QCOMPARE(QGuiApplication::clipboard()->text(), _client->baseUrl() + "/#pricing");
        _state->dismissSnackBar();
        qputenv("PATH", path);
    }

    // Before the first answer: plan "—", no expiry row, an inert invite
    // chip; an expired plan in red.
    void accountStates()
    {
        _state->_account._plan = QStringLiteral("—");
        _state->_account._expiresAt.reset();
        _state->_account._inviteCode.clear();
        emit _state->accountChanged();
        QTRY_VERIFY(text(QStringLiteral("—")));
        QVERIFY(!text(QStringLiteral("有效期至")));
        QVERIFY(text(QStringLiteral("------")));
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, centreOf(item("inviteChip")));
        QVERIFY(press(button(QStringLiteral("邀请码"))));
        QTest::qWait(50);
        QVERIFY(!_state->snackBarVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), "");

        _state->_account._plan = QStringLiteral("已到期");
        emit _state->accountChanged();
        QTRY_VERIFY(text(QStringLiteral("已到期")));
        QCOMPARE(item("planRow")->property("valueColor").value<QColor>(), QColor::fromRgba(0xFFF43F5E));
    }

    // The keyboard in the announcement and the node picker: 知道了 has the
    // focus under the announcement; in the picker Tab passes the header's
    // buttons and then the rows, whose veil follows the pointer too, and
    // Enter on the close button closes it.
    void keyboardInOverlays()
    {
        _window->requestActivate();
        _state->_notices.showAnnouncement(QStringLiteral("维护通知"));
        QTRY_VERIFY(_state->noticeVisible());
        QTRY_COMPARE(_window->activeFocusItem()->objectName(), "noticeButton");
        QTest::keyClick(_window.get(), Qt::Key_Space);
        QTRY_VERIFY(!_state->noticeVisible());

        QVERIFY(press(button(_state->nodeLabel())));
        QTRY_VERIFY(_state->nodePickerOpen());
        QTRY_COMPARE(_window->findChild<QObject *>("nodePicker")->property("position").toReal(), 1.0);
        QTRY_VERIFY(button(QStringLiteral("🇭🇰 香港 01")));
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(_window.get(), Qt::Key_Tab);
            QAccessibleInterface *focused = QAccessible::queryAccessibleInterface(_window->activeFocusItem());
            names.append(focused ? focused->text(QAccessible::Name) : QString());
        }
        QCOMPARE(names, (QStringList{"刷新节点", "关闭节点列表", _state->_nodes.rows()->data(
                             _state->_nodes.rows()->index(0), NodeListModel::LabelRole).toString()}));

        QQuickItem *row = _window->activeFocusItem();
        const QRect rect = sceneRect(row);
        QTest::mouseMove(_window.get(), QPoint(_window->width() / 2, 60)); // over the dimmed screen
        const QImage idle = grab(rect);
        QTest::mouseMove(_window.get(), centreOf(row));
        QTRY_VERIFY(grab(rect) != idle);
        QTRY_COMPARE(_window->cursor().shape(), Qt::PointingHandCursor);

        QTest::keyClick(_window.get(), Qt::Key_Backtab);
        QTest::keyClick(_window.get(), Qt::Key_Return);
        QTRY_VERIFY(!_state->nodePickerOpen());
        QTRY_VERIFY(!_state->_nodes._pickerPending);
    }

    // Every overlay of the screen has been up by now (the announcement, the
    // trial card, the snack bar, the picker with its scroll bar): none loaded
    // a Qt Quick Controls style, whose libraries and QML would stay in
    // memory for the rest of the session.
    void noControlsStyle()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            QSKIP("no /proc/self/maps here");
        const QByteArray mapped = maps.readAll();
        for (const char *style : {"qtquickcontrols2materialstyleplugin", "qtquickcontrols2basicstyleplugin"})
            QVERIFY2(!mapped.contains(style), style);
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
