import QtQuick
import Brivane

// The login screen: the brand block above the login form, spread evenly
// below the window bar. Everything it shows comes from `pageState`, and
// every action goes to it.
GradientBackground {
    id: root
    required property LoginPageState pageState
    required property WindowChannel channel

    WindowBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 30
        channel: root.channel
    }

    Item {
        id: area
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(280, root.width - 40)
        // The brand block and the card, with equal space above, between
        // and below.
        readonly property real gap: Math.max(0, (height - brand.height - card.height) / 3)

        Column {
            id: brand
            y: area.gap
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                SoftShadow {
                    x: -extent
                    y: -extent
                    width: parent.width + 2 * extent
                    height: parent.height + 2 * extent
                    color: Qt.rgba(Theme.colors.brandStart.r, Theme.colors.brandStart.g, Theme.colors.brandStart.b, 0.5)
                    cornerRadius: 16
                    blurRadius: 20
                    spread: 1
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: Theme.colors.brandStart }
                        GradientStop { position: 1.0; color: Theme.colors.brandEnd }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "⚡"
                    color: "white"
                    font.pixelSize: 28
                    Accessible.ignored: true
                }
            }
            GradientText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Brivane VPN"
                font.family: Theme.fontFamily
                font.pixelSize: 19
                font.weight: Font.ExtraBold
            }
            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                text: "为全球用户打造的无边界加速专线"
                color: Theme.colors.mutedText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        GlassCard {
            id: card
            objectName: "loginCard"
            y: brand.y + brand.height + area.gap
            width: area.width
            height: form.height + 2 * padding
            padding: 12

            Column {
                id: form
                width: card.width - 2 * card.padding
                spacing: 10

                InputField {
                    id: email
                    objectName: "emailField"
                    width: parent.width
                    label: "邮箱"
                    icon: "at"
                    inputMethodHints: Qt.ImhEmailCharacters | Qt.ImhNoAutoUppercase
                    text: root.pageState.email
                    onTextEdited: root.pageState.email = text
                }
                InputField {
                    id: password
                    objectName: "passwordField"
                    width: parent.width
                    label: "密码（至少 4 位）"
                    icon: "lock"
                    echoMode: TextInput.Password
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: root.pageState.password
                    onTextEdited: root.pageState.password = text
                    // Screen readers are not given a password field's name.
                    Accessible.description: label
                }

                Item {
                    width: parent.width
                    height: remember.height

                    Text {
                        id: resetLink
                        textFormat: Text.PlainText
                        objectName: "resetLink"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: !root.pageState.busy
                        opacity: enabled ? 1.0 : 0.4
                        text: "忘记密码"
                        color: resetArea.containsMouse ? Theme.colors.brandEnd : Theme.colors.mutedText
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.underline: resetArea.containsMouse
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.onPressAction: if (enabled) root.pageState.openReset()
                        activeFocusOnTab: true
                        Keys.onReturnPressed: root.pageState.openReset()
                        Keys.onEnterPressed: root.pageState.openReset()
                        Keys.onSpacePressed: root.pageState.openReset()

                        MouseArea {
                            id: resetArea
                            anchors.fill: parent
                            anchors.margins: -6
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.pageState.openReset()

                            StateLayer {
                                radius: 6
                                hovered: resetArea.containsMouse
                                pressed: resetArea.pressed
                                focused: resetLink.activeFocus
                            }
                        }
                    }

                    TickBox {
                        id: remember
                        objectName: "rememberBox"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: !root.pageState.busy
                        checked: root.pageState.remember
                        onToggled: root.pageState.remember = checked
                        text: "记住密码"
                    }
                }

                // The error line, in a place of one line kept for it, so that
                // the buttons below stay where the pointer left them.
                Item {
                    width: parent.width
                    height: Math.max(errorMetrics.height, errorLine.visible ? errorLine.implicitHeight : 0)
                    FontMetrics {
                        id: errorMetrics
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                    Text {
                        id: errorLine
                        textFormat: Text.PlainText
                        objectName: "errorLine"
                        width: parent.width
                        visible: root.pageState.hasError
                        text: root.pageState.error
                        color: Theme.colors.alarmRed
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                BrandButton {
                    objectName: "loginButton"
                    width: parent.width
                    height: 46
                    label: "登录"
                    icon: "login"
                    fontSize: 17
                    loading: root.pageState.busy
                    onTapped: root.pageState.submit()
                }

                OutlineButton {
                    objectName: "registerButton"
                    width: parent.width
                    label: "去官网注册"
                    icon: "globe"
                    enabled: !root.pageState.busy
                    onTapped: root.pageState.openRegister()
                }
            }
        }
    }
}
