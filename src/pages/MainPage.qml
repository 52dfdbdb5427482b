import QtQuick
import QtQuick.Controls
import Brivane

// The main screen, drawn plainly from its state: the window bar with the
// title, the node chip, the connection status with the round button, the
// plan, "退出登录" and the error line; and in the window's overlay layer the
// announcement, the trial card and the snack bar. `pageState` decides what
// is shown; taps only call it.
Item {
    id: page
    required property MainPageState pageState
    required property WindowChannel channel

    Component.onCompleted: pageState.showFirst()

    // Text that screen readers see.
    component Caption: Text {
        color: Theme.colors.lightText
        font.family: Theme.fontFamily
        font.pixelSize: 14
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // A tappable caption, a button to the pointer and to screen readers.
    component TextButton: Item {
        id: button
        property string text
        property color color: Theme.colors.mutedText
        property real fontSize: 13
        signal tapped()

        implicitWidth: label.implicitWidth + 20
        implicitHeight: label.implicitHeight + 12
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: button.tapped()

        Text {
            id: label
            anchors.centerIn: parent
            text: button.text
            color: button.color
            font.family: Theme.fontFamily
            font.pixelSize: button.fontSize
            font.weight: Font.Bold
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.tapped()
        }
    }

    Gradient {
        id: brandGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: Theme.colors.brandStart }
        GradientStop { position: 1.0; color: Theme.colors.brandEnd }
    }
    Gradient {
        id: alarmGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: Theme.colors.alarmRed }
        GradientStop { position: 1.0; color: "#FB7185" }
    }

    GradientBackground {
        anchors.fill: parent

        WindowBar {
            id: bar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 36
            channel: page.channel
            title: Component {
                GradientText {
                    text: "Brivane VPN"
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.ExtraBold
                }
            }
        }

        Column {
            anchors.top: bar.bottom
            anchors.topMargin: 24
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(280, parent.width - 40)
            spacing: 18

            // The node chip.
            Rectangle {
                objectName: "nodeChip"
                anchors.horizontalCenter: parent.horizontalCenter
                width: chip.implicitWidth + 28
                height: 30
                radius: 15
                gradient: brandGradient

                Row {
                    id: chip
                    anchors.centerIn: parent
                    spacing: 4
                    Caption {
                        text: page.pageState.nodeLabel
                        color: "white"
                        font.pixelSize: 13
                        font.weight: Font.Bold
                    }
                    Text {
                        text: "▾"
                        color: "white"
                        font.pixelSize: 13
                    }
                }
            }

            // The status dot and text.
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                readonly property bool lit: page.pageState.connected || page.pageState.connecting
                readonly property color tint: lit ? Theme.colors.statusGreen : Theme.colors.mutedText

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: parent.tint
                    Behavior on color { ColorAnimation { duration: 300 } }
                }
                Caption {
                    objectName: "statusText"
                    text: page.pageState.statusText
                    color: parent.tint
                }
            }

            // The round button.
            Item {
                id: toggleButton
                objectName: "toggleButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 85
                height: 85
                enabled: !page.pageState.connecting

                Accessible.role: Accessible.Button
                Accessible.name: page.pageState.toggleCaption
                Accessible.description: page.pageState.connecting ? "正在处理" : ""
                Accessible.onPressAction: if (toggleButton.enabled) page.pageState.toggle()

                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    gradient: page.pageState.connected ? alarmGradient : brandGradient
                }
                Text {
                    anchors.centerIn: parent
                    visible: !page.pageState.connecting
                    text: page.pageState.toggleCaption
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.Bold
                }
                Spinner {
                    anchors.centerIn: parent
                    visible: page.pageState.connecting
                    color: "white"
                    strokeWidth: 2.5
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.pageState.toggle()
                }
            }

            // The plan.
            GlassCard {
                width: parent.width
                padding: 14

                Item {
                    width: parent.width
                    height: planValue.implicitHeight
                    Caption {
                        anchors.left: parent.left
                        text: "当前套餐"
                        color: Theme.colors.mutedText
                    }
                    Caption {
                        id: planValue
                        objectName: "plan"
                        anchors.right: parent.right
                        text: page.pageState.plan
                        color: page.pageState.planExpired ? Theme.colors.alarmRed : Theme.colors.lightText
                        font.weight: Font.Bold
                    }
                }
            }

            TextButton {
                objectName: "logoutButton"
                text: "退出登录"
                onTapped: page.pageState.logout()
            }

            // The error line.
            Caption {
                objectName: "errorLine"
                width: parent.width
                visible: page.pageState.hasError
                text: page.pageState.error
                color: Theme.colors.alarmRed
                font.pixelSize: 12
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    // The announcement: dims the whole window, its bar included, and takes
    // every pointer event until "知道了".
    Popup {
        objectName: "notice"
        parent: Overlay.overlay
        visible: page.pageState.noticeVisible
        modal: true
        dim: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: parent
        width: Math.min(280, parent ? parent.width - 40 : 280)
        padding: 20

        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
        background: Rectangle {
            radius: 20
            gradient: brandGradient
        }
        contentItem: Column {
            spacing: 12
            Caption {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "通知"
                color: "white"
                font.pixelSize: 17
                font.weight: Font.Bold
            }
            Caption {
                width: parent.width
                text: page.pageState.noticeText
                color: "white"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            TextButton {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "知道了"
                color: "white"
                fontSize: 14
                onTapped: page.pageState.hideNotice()
            }
        }
    }

    // The trial card across the top; the rest of the screen stays usable.
    Popup {
        objectName: "trialNotice"
        parent: Overlay.overlay
        visible: page.pageState.trialNoticeVisible
        modal: false
        dim: false
        closePolicy: Popup.NoAutoClose
        x: 14
        y: 20
        width: parent ? parent.width - 28 : 0
        padding: 16

        background: Rectangle {
            radius: 16
            gradient: brandGradient
        }
        contentItem: Column {
            spacing: 8
            Caption {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "体验账户提示"
                color: "white"
                font.pixelSize: 15
                font.weight: Font.Bold
            }
            Caption {
                width: parent.width
                text: page.pageState.trialNoticeText
                color: "white"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            TextButton {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "知道了"
                color: "white"
                onTapped: page.pageState.hideTrialNotice()
            }
        }
    }

    // The snack bar, floating above the bottom, its action at the right.
    Popup {
        objectName: "snackBar"
        parent: Overlay.overlay
        visible: page.pageState.snackBarVisible
        modal: false
        dim: false
        closePolicy: Popup.NoAutoClose
        x: 12
        y: parent ? parent.height - height - 16 : 0
        width: parent ? parent.width - 24 : 0
        padding: 12

        background: Rectangle {
            radius: 10
            color: "#2A3356"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        contentItem: Item {
            implicitHeight: Math.max(snackText.implicitHeight, snackAction.implicitHeight)
            Caption {
                id: snackText
                anchors.left: parent.left
                anchors.right: snackAction.visible ? snackAction.left : parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: page.pageState.snackBar.text
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            TextButton {
                id: snackAction
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: page.pageState.snackBar.action !== ""
                text: page.pageState.snackBar.action
                color: Theme.colors.brandEnd
                onTapped: page.pageState.dismissSnackBar()
            }
        }
    }
}
