import QtQuick
import QtQuick.Window
import Brivane

// The program's one window: frameless (WindowBar is its title bar), of a
// fixed size, with the first screen in it.
Window {
    id: window
    required property OvrinApp app

    title: app.title
    flags: Qt.Window | Qt.FramelessWindowHint
    width: 340
    height: 600
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: true
    color: Theme.scaffoldBackground
    Behavior on color { ColorAnimation { duration: window.app.themeAnimationDuration } }

    // The first screen. Until the login screen exists, a stand-in for it:
    // the background, the bar and the brand title, nothing to do.
    GradientBackground {
        id: loginPlaceholder
        objectName: "loginPlaceholder"
        anchors.fill: parent

        WindowBar {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 30
            channel: window.app.windowChannel
        }

        Column {
            anchors.centerIn: parent
            spacing: 10

            GradientText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Brivane VPN"
                font.family: Theme.fontFamily
                font.pixelSize: 19
                font.weight: Font.ExtraBold
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "为全球用户打造的无边界加速专线"
                color: Theme.colors.mutedText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: 24
                text: "登录界面（占位）"
                color: Theme.colors.hintText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
