// The application root's window as the window host and screen readers see it:
// the channel's requests acting on the real window, and every control and
// text of the first screen reachable, named and pressable through the
// accessibility interface.
#include "api/api_client.h"
#include "ovrin_app.h"
#include "pages/login_page.h"
#include "util/preferences.h"

#include "support/accessibility_tree.h"
#include "support/helper_fixture.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(BrivanePlugin)

using namespace testsupport;

class WindowHostTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        isolateUserFolders(_dir);
    }

    void firstScreen()
    {
        // An e-mail remembered by an earlier run.
        Preferences().setText(LoginPageState::RememberEmailKey, "demo@brivane.test");
        ApiClient client;
        OvrinApp app(client);
        QSignalSpy firstFrame(&app, &OvrinApp::firstFrameShown);
        QVERIFY(app.start());
        QQuickWindow *window = app.window();
        QVERIFY(window);
        QCOMPARE(window->title(), "Brivane VPN");
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        QCOMPARE(app.windowChannel()->name(), "ovrin/window");
        QCOMPARE(app.themeAnimationDuration(), 200);
        QCOMPARE(QLocale().name(), "en_US");
        QVERIFY(firstFrame.wait(10000));
        QTRY_COMPARE(app.loginPage()->email(), "demo@brivane.test");

        // The first screen is the login screen, as a screen reader finds it.
        QVERIFY(app.loginPage());
        const QList<AccessibleNode> nodes = accessibleTree(window);
        for (const char *text : {"Brivane VPN", "为全球用户打造的无边界加速专线"})
            QVERIFY2(find(nodes, QAccessible::StaticText, QString::fromUtf8(text)), text);
        for (const char *button : {"忘记密码", "登录", "去官网注册"})
            QVERIFY2(find(nodes, QAccessible::Button, QString::fromUtf8(button)), button);
        QVERIFY(find(nodes, QAccessible::CheckBox, QString::fromUtf8("记住密码")));
        QVERIFY(find(nodes, QAccessible::EditableText, QString::fromUtf8("邮箱")));
        // Qt gives no name for a password field; its description is the label.
        bool passwordField = false;
        for (const AccessibleNode &node : nodes)
            passwordField |= node.role == QAccessible::EditableText
                             && node.iface->text(QAccessible::Description) == QString::fromUtf8("密码（至少 4 位）");
        QVERIFY(passwordField);
        // Nothing in the window bar is announced as text to type into.
        for (const AccessibleNode &node : nodes)
            QVERIFY2(node.role != QAccessible::TitleBar, qPrintable(node.name));
        // Pressed as a screen reader presses: the box toggles, and a login
        // with empty fields shows its error line as readable text.
        QVERIFY(press(find(nodes, QAccessible::CheckBox, QString::fromUtf8("记住密码"))));
        QCOMPARE(app.loginPage()->remember(), false);
        app.loginPage()->setPassword({}); // whatever a keyring here remembered
        QVERIFY(press(find(nodes, QAccessible::Button, QString::fromUtf8("登录"))));
        QTRY_VERIFY(app.loginPage()->hasError());
        QTRY_VERIFY(find(accessibleTree(window), QAccessible::StaticText, QString::fromUtf8("请输入邮箱和至少 4 位密码")));

        QAccessibleInterface *minimize = find(nodes, QAccessible::Button, "最小化");
        QAccessibleInterface *close = find(nodes, QAccessible::Button, "关闭");
        QVERIFY(minimize && close);

        // Through the channel: unknown methods change nothing, then the
        // buttons minimise and close the real window.
        app.windowChannel()->send("maximize");
        app.windowChannel()->send("");
        app.windowChannel()->send("drag"); // no pointer pressed: nothing to move
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowStates(), Qt::WindowNoState);

        QVERIFY(press(minimize));
        QTRY_VERIFY(window->windowStates() & Qt::WindowMinimized);
        app.raise();
        QTRY_VERIFY(!(window->windowStates() & Qt::WindowMinimized));
        QVERIFY(window->isVisible());

        QVERIFY(press(close));
        QTRY_VERIFY(!window->isVisible());
    }

    // The shared controls: names, and presses that act as taps do.
    void controls()
    {
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Brivane
            Window {
                width: 340; height: 300; visible: true
                property int brandTaps: 0
                property int tabTaps: 0
                property alias brand: brand
                BrandButton { id: brand; width: 200; label: "登录"; onTapped: brandTaps++ }
                DistributorButton { x: 300; onTapped: tabTaps++ }
            }
        )", QUrl("qrc:/controls.qml"));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const QList<AccessibleNode> nodes = accessibleTree(window);
        QAccessibleInterface *brand = find(nodes, QAccessible::Button, "登录");
        QAccessibleInterface *tab = find(nodes, QAccessible::Button, "分销商");
        QVERIFY(brand && tab);

        QVERIFY(press(brand));
        QCOMPARE(root->property("brandTaps").toInt(), 1);
        QVERIFY(press(tab));
        QCOMPARE(root->property("tabTaps").toInt(), 1);

        // Loading: a press is ignored like a tap.
        root->property("brand").value<QQuickItem *>()->setProperty("loading", true);
        press(brand);
        QCOMPARE(root->property("brandTaps").toInt(), 1);
        root->property("brand").value<QQuickItem *>()->setProperty("loading", false);
        QVERIFY(press(brand));
        QCOMPARE(root->property("brandTaps").toInt(), 2);
    }
};

QTEST_MAIN(WindowHostTest)
#include "tst_window_host.moc"
