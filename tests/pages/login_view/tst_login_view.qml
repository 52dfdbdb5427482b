import QtQuick
import QtTest
import Brivane

// The login screen's view over a real state object: what is enabled while
// idle and while a login runs, and that the fields never submit.
Item {
    id: root
    width: 340
    height: 600

    LoginPage {
        id: view
        anchors.fill: parent
        pageState: loginState
        channel: null
    }

    TestCase {
        name: "LoginView"
        when: windowShown

        function item(name) { return findChild(view, name) }

        function test_1_idle() {
            compare(loginState.busy, false)
            verify(item("resetLink").enabled)
            verify(item("rememberBox").enabled)
            verify(item("registerButton").enabled)
            verify(item("loginButton").enabled)
            verify(item("rememberBox").checked === loginState.remember)
            verify(!item("errorLine").visible)
        }

        function test_2_fieldsFollowTheState() {
            var email = item("emailField")
            email.forceActiveFocus()
            keyClick(Qt.Key_A)
            compare(loginState.email, "a")
            loginState.email = "demo@brivane.test"
            compare(email.text, "demo@brivane.test")
            item("rememberBox").toggle()
            compare(loginState.remember, true)
            item("rememberBox").toggle()
            compare(loginState.remember, false)
        }

        function test_3_enterSubmitsNothing() {
            loginState.password = "brivane-demo"
            item("passwordField").forceActiveFocus()
            keyClick(Qt.Key_Return)
            item("emailField").forceActiveFocus()
            keyClick(Qt.Key_Enter)
            compare(loginState.busy, false)
        }

        function test_4_inputCheckShowsTheErrorLine() {
            loginState.password = "abc"
            var place = item("loginButton").mapToItem(root, 0, 0)
            mouseClick(item("loginButton"))
            tryCompare(loginState, "busy", false)
            verify(item("errorLine").visible)
            compare(item("errorLine").text, "请输入邮箱和至少 4 位密码")
            // The buttons stay where the pointer left them.
            compare(item("loginButton").mapToItem(root, 0, 0), place)
        }

        function test_5_busy() {
            loginState.password = "wrong-password"
            mouseClick(item("loginButton"))
            compare(loginState.busy, true)
            // The error line went as the attempt started.
            verify(!item("errorLine").visible)
            verify(!item("resetLink").enabled)
            verify(!item("rememberBox").enabled)
            verify(!item("registerButton").enabled)
            verify(!item("loginButton").enabled)
            compare(findChild(item("loginButton"), "spinner").visible, true)
            compare(findChild(item("loginButton"), "caption").visible, false)
            // The fields stay editable.
            verify(item("emailField").enabled)
            verify(item("passwordField").enabled)
            item("passwordField").forceActiveFocus()
            keyClick(Qt.Key_X)
            compare(loginState.password, "wrong-passwordx")

            tryCompare(loginState, "busy", false, 10000)
            compare(item("errorLine").text, "邮箱或密码错误")
            verify(item("registerButton").enabled)
            verify(item("loginButton").enabled)
        }
        // Tab passes the controls in reading order and round again; the
        // link and the buttons take Space and Enter.
        function test_6_keyboard() {
            item("emailField").forceActiveFocus()
            var names = []
            for (var i = 0; i < 6; ++i) {
                keyClick(Qt.Key_Tab)
                names.push(root.Window.activeFocusItem.objectName)
            }
            compare(names, ["passwordField", "resetLink", "rememberBox", "loginButton", "registerButton",
                            "emailField"])
            keyClick(Qt.Key_Backtab)
            compare(root.Window.activeFocusItem.objectName, "registerButton")
            verify(findChild(item("registerButton"), "focusRing").visible)
            var remember = loginState.remember
            item("rememberBox").forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(loginState.remember, !remember)
            keyClick(Qt.Key_Space)
            compare(loginState.remember, remember)
        }

        // The pointer over a control lays a veil on it and a press a
        // stronger one; the press is let go elsewhere, pressing nothing.
        function test_7_pointerFeedback_data() {
            return [{tag: "resetLink"}, {tag: "rememberBox"}, {tag: "loginButton"}, {tag: "registerButton"}]
        }
        function test_7_pointerFeedback(data) {
            root.forceActiveFocus()
            var control = item(data.tag)
            mouseMove(root, 5, root.height / 2)
            var idle = grabImage(root)
            mouseMove(control, control.width / 2, control.height / 2)
            tryVerify(function() { return !grabImage(root).equals(idle) }, 10000, "hover draws nothing")
            var hovered = grabImage(root)
            mousePress(control, control.width / 2, control.height / 2)
            tryVerify(function() { return !grabImage(root).equals(hovered) }, 10000, "a press draws nothing")
            mouseMove(root, 5, root.height / 2)
            mouseRelease(root, 5, root.height / 2)
            compare(loginState.busy, false)
        }

        // The password's dots come from a Latin face, not the CJK one.
        function test_8_passwordFace() {
            compare(item("passwordField").font.family, Theme.latinFontFamily)
            compare(item("emailField").font.family, Theme.fontFamily)
        }
    }
}
