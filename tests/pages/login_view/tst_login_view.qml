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
            mouseClick(item("loginButton"))
            tryCompare(loginState, "busy", false)
            verify(item("errorLine").visible)
            compare(item("errorLine").text, "请输入邮箱和至少 4 位密码")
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
    }
}
