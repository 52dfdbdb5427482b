import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brivane

// The main screen, drawn from its state: the window bar with the title; the
// node chip, the status dot and text (under it, while connected, the live
// traffic and the time connected) and the round button; the plan card
// with "订阅 / 续费"; "退出登录" and the invite chip; the error line; the side
// tab at the right edge. In the window's overlay layer lie the node picker,
// the announcement, the trial card and the snack bar. `pageState` decides
// what is shown; taps only call it.
Item {
    id: page
    required property MainPageState pageState
    required property WindowChannel channel

    // Whether the window is on the screen. Closed to the tray or minimised,
    // it draws nothing, and the line that changes each second is not even
    // laid out (the tray's tooltip has it).
    readonly property bool onScreen: Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized

    Component.onCompleted: pageState.showFirst()

    // Text that screen readers see.
    component Caption: Text {
        textFormat: Text.PlainText
        color: Theme.colors.lightText
        font.family: Theme.fontFamily
        font.pixelSize: 14
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // A part of the traffic line under the status text, which screen readers
    // read whole.
    component TrafficPart: Text {
        textFormat: Text.PlainText
        color: Theme.colors.mutedText
        font.family: Theme.fontFamily
        font.pixelSize: 11
        Accessible.ignored: true
    }

    // A card in the window's overlay layer, sized by its content, that grows
    // and fades in and shrinks and fades out (from Qt Quick Templates: the
    // main screen needs no Controls style).
    component OverlayCard: T.Popup {
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                contentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 contentHeight + topPadding + bottomPadding)
        enter: Transition {
            NumberAnimation { property: "scale"; from: 0.9; to: 1.0; easing.type: Easing.OutQuint; duration: 220 }
            NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; easing.type: Easing.OutCubic; duration: 150 }
        }
        exit: Transition {
            NumberAnimation { property: "scale"; from: 1.0; to: 0.9; easing.type: Easing.OutQuint; duration: 220 }
            NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
        }
    }

    // A tappable caption, a button to the pointer, the keyboard and screen
    // readers.
    component TextButton: Item {
        id: button
        property string text
        property color color: Theme.colors.mutedText
        property real fontSize: 13
        signal tapped()

        implicitWidth: label.implicitWidth + 20
        implicitHeight: label.implicitHeight + 12
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: button.tapped()
        Keys.onReturnPressed: button.tapped()
        Keys.onEnterPressed: button.tapped()
        Keys.onSpacePressed: button.tapped()

        Text {
            id: label
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: button.text
            color: button.color
            font.family: Theme.fontFamily
            font.pixelSize: button.fontSize
            font.weight: Font.Bold
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.tapped()
        }
        StateLayer {
            radius: 8
            hovered: buttonArea.containsMouse
            pressed: buttonArea.pressed
            focused: button.activeFocus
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

    // A labelled row of the plan card: the label at the left, the value
    // (after an optional small grey prefix) at the right.
    component InfoRow: Item {
        id: infoRow
        property string label
        property string value
        property string prefix
        property color valueColor: Theme.colors.lightText
        implicitHeight: Math.max(rowLabel.implicitHeight, rowValue.implicitHeight)

        Caption {
            id: rowLabel
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: infoRow.label
            color: Theme.colors.mutedText
            font.pixelSize: 13
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Caption {
                anchors.baseline: rowValue.baseline
                visible: infoRow.prefix !== ""
                text: infoRow.prefix
                color: Theme.colors.mutedText
                font.pixelSize: 10
            }
            Caption {
                id: rowValue
                text: infoRow.value
                color: infoRow.valueColor
                font.pixelSize: 13
                font.weight: Font.Bold
            }
        }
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

        // The blocks, spread evenly over the height below the bar.
        ColumnLayout {
            anchors.top: bar.bottom
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(280, parent.width - 40)
            spacing: 0

            Item { Layout.fillHeight: true }

            // The status: node chip, dot and text, the round button.
            Column {
                Layout.alignment: Qt.AlignHCenter
                spacing: 14

                Item {
                    id: nodeChip
                    objectName: "nodeChip"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: chip.implicitWidth + 28
                    height: 30
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: page.pageState.nodeLabel
                    Accessible.description: "选择节点"
                    Accessible.onPressAction: page.pageState.openNodePicker()
                    Keys.onReturnPressed: page.pageState.openNodePicker()
                    Keys.onEnterPressed: page.pageState.openNodePicker()
                    Keys.onSpacePressed: page.pageState.openNodePicker()

                    Rectangle {
                        anchors.fill: parent
                        radius: height / 2
                        gradient: brandGradient
                    }
                    Row {
                        id: chip
                        anchors.centerIn: parent
                        spacing: 2
                        FlagSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: text !== ""
                            text: page.pageState.nodeLabelFlag
                            pixelSize: 13
                        }
                        // One blank's width between the flag and the name.
                        Item {
                            visible: page.pageState.nodeLabelFlag !== ""
                            width: 2
                            height: 1
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.pageState.nodeLabelText
                            color: "white"
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.Bold
                        }
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            name: "dropdown"
                            color: "white"
                        }
                    }
                    MouseArea {
                        id: nodeChipArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.pageState.openNodePicker()
                    }
                    StateLayer {
                        radius: height / 2
                        hovered: nodeChipArea.containsMouse
                        pressed: nodeChipArea.pressed
                        focused: nodeChip.activeFocus
                    }
                }

                Row {
                    id: status
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    readonly property bool lit: page.pageState.connected || page.pageState.connecting
                    readonly property color tint: lit ? Theme.colors.statusGreen : Theme.colors.mutedText

                    Item {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 10
                        height: 10
                        Glow {
                            anchors.centerIn: parent
                            width: 26
                            height: 26
                            color: Qt.rgba(Theme.colors.statusGreen.r, Theme.colors.statusGreen.g,
                                           Theme.colors.statusGreen.b, 0.55)
                            opacity: status.lit ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: 300 } }
                        }
                        Rectangle {
                            objectName: "statusDot"
                            anchors.fill: parent
                            radius: width / 2
                            color: status.tint
                            Behavior on color { ColorAnimation { duration: 300 } }
                        }
                    }
                    Caption {
                        objectName: "statusText"
                        text: page.pageState.statusText
                        color: status.tint
                        font.weight: Font.Bold
                    }
                }

                // Room for the glow between the status text and the button.
                // While connected, the live traffic and the time connected
                // hang in it just under the status text, so that nothing
                // moves; above the glow, under no layer or effect, its
                // change once a second lays out nothing but itself.
                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 1
                    height: toggleButton.glowExtent - 14
                    z: 1

                    // One text to screen readers; drawn in parts, so that
                    // each second only the time is laid out again. The parts
                    // hang on each other by anchors, which move them as
                    // their texts change: a Row would move them only in the
                    // next frame's polish, and so ask for one more frame.
                    Item {
                        objectName: "trafficText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 3 - 14 // 3 px under the status text, across the column's spacing
                        width: ratesPart.width + separatorPart.width + timePart.width
                        height: timePart.height
                        visible: page.pageState.trafficText !== ""
                        Accessible.role: Accessible.StaticText
                        Accessible.name: page.onScreen ? page.pageState.trafficText : ""

                        TrafficPart {
                            id: ratesPart
                            text: page.onScreen ? page.pageState.trafficRates : ""
                        }
                        TrafficPart {
                            id: separatorPart
                            anchors.left: ratesPart.right
                            text: ratesPart.text !== "" ? " · " : ""
                        }
                        TrafficPart {
                            id: timePart
                            anchors.left: separatorPart.right
                            text: page.onScreen ? page.pageState.connectedTime : ""
                        }
                    }
                }

                // The round button, in a soft glow.
                Item {
                    id: toggleButton
                    objectName: "toggleButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 85
                    height: 85
                    enabled: !page.pageState.connecting
                    readonly property color glowColor: page.pageState.connected ? Theme.colors.alarmRed
                                                                                : Theme.colors.brandStart
                    // How far the glow reaches beyond the button's rim.
                    readonly property real glowExtent: 24

                    Accessible.role: Accessible.Button
                    Accessible.name: page.pageState.toggleCaption
                    Accessible.description: page.pageState.connecting ? "正在处理" : ""
                    Accessible.onPressAction: if (toggleButton.enabled) page.pageState.toggle()
                    activeFocusOnTab: true
                    Keys.onReturnPressed: page.pageState.toggle()
                    Keys.onEnterPressed: page.pageState.toggle()
                    Keys.onSpacePressed: page.pageState.toggle()

                    // A radial glow that fades to nothing glowExtent beyond the rim.
                    Glow {
                        objectName: "toggleGlow"
                        anchors.centerIn: parent
                        width: parent.width + 2 * toggleButton.glowExtent
                        height: width
                        color: Qt.rgba(toggleButton.glowColor.r, toggleButton.glowColor.g, toggleButton.glowColor.b, 0.9)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        gradient: page.pageState.connected ? alarmGradient : brandGradient
                    }
                    Text {
                        textFormat: Text.PlainText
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
                        width: 30
                        height: 30
                        color: "white"
                        strokeWidth: 2.5
                    }
                    MouseArea {
                        id: toggleArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.pageState.toggle()
                    }
                    StateLayer {
                        radius: width / 2
                        hovered: toggleArea.containsMouse
                        pressed: toggleArea.pressed
                        focused: toggleButton.activeFocus
                    }
                }
            }

            Item { Layout.fillHeight: true }

            // The plan card and "订阅 / 续费".
            Column {
                Layout.fillWidth: true
                spacing: 12

                GlassCard {
                    width: parent.width
                    padding: 14

                    Column {
                        width: parent.width
                        spacing: 10
                        InfoRow {
                            objectName: "planRow"
                            width: parent.width
                            label: "当前套餐"
                            value: page.pageState.plan
                            valueColor: page.pageState.planExpired ? Theme.colors.alarmRed : Theme.colors.lightText
                        }
                        // The expiry row's place is kept while it is absent, so
                        // that nothing moves when it arrives.
                        Item {
                            width: parent.width
                            height: expiryRow.implicitHeight
                            InfoRow {
                                id: expiryRow
                                objectName: "expiryRow"
                                width: parent.width
                                visible: page.pageState.hasExpiresAt
                                label: "有效期至"
                                prefix: "UTC+8 "
                                value: page.pageState.expiryText
                            }
                        }
                    }
                }

                BrandButton {
                    objectName: "subscribeButton"
                    width: parent.width
                    height: 40
                    label: "订阅 / 续费"
                    icon: "payment"
                    fontSize: 10.5
                    onTapped: page.pageState.openSubscribe()
                }
            }

            Item { Layout.fillHeight: true }

            // "退出登录" and the invite chip.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(logoutButton.implicitHeight, inviteChip.implicitHeight)

                Item {
                    id: logoutButton
                    objectName: "logoutButton"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: logoutRow.implicitWidth + 12
                    implicitHeight: logoutRow.implicitHeight + 12
                    width: implicitWidth
                    height: implicitHeight
                    Accessible.role: Accessible.Button
                    Accessible.name: "退出登录"
                    Accessible.onPressAction: page.pageState.logout()
                    activeFocusOnTab: true
                    Keys.onReturnPressed: page.pageState.logout()
                    Keys.onEnterPressed: page.pageState.logout()
                    Keys.onSpacePressed: page.pageState.logout()

                    Row {
                        id: logoutRow
                        anchors.centerIn: parent
                        spacing: 4
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 15
                            height: 15
                            name: "logout"
                            color: Theme.colors.mutedText
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: "退出登录"
                            color: Theme.colors.mutedText
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                    MouseArea {
                        id: logoutArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.pageState.logout()
                    }
                    StateLayer {
                        radius: 8
                        hovered: logoutArea.containsMouse
                        pressed: logoutArea.pressed
                        focused: logoutButton.activeFocus
                    }
                }

                Item {
                    id: inviteChip
                    objectName: "inviteChip"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: inviteRow.implicitWidth
                    implicitHeight: inviteRow.implicitHeight
                    width: implicitWidth
                    height: implicitHeight
                    readonly property bool usable: page.pageState.hasInviteCode
                    Accessible.role: Accessible.Button
                    Accessible.name: "邀请码"
                    Accessible.description: usable ? "复制邀请链接" : ""
                    Accessible.onPressAction: page.pageState.copyInviteLink()
                    activeFocusOnTab: true
                    Keys.onReturnPressed: page.pageState.copyInviteLink()
                    Keys.onEnterPressed: page.pageState.copyInviteLink()
                    Keys.onSpacePressed: page.pageState.copyInviteLink()

                    Row {
                        id: inviteRow
                        spacing: 6
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: "邀请码"
                            color: Theme.colors.mutedText
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: code.implicitWidth + 16
                            height: code.implicitHeight + 8
                            radius: 8
                            gradient: brandGradient
                            Caption {
                                id: code
                                objectName: "inviteCode"
                                anchors.centerIn: parent
                                text: page.pageState.inviteCodeText
                                color: "white"
                                font.pixelSize: 12
                                font.weight: Font.Bold
                            }
                        }
                    }
                    MouseArea {
                        id: inviteArea
                        anchors.fill: parent
                        anchors.margins: -4
                        enabled: inviteChip.usable
                        hoverEnabled: true
                        cursorShape: inviteChip.usable ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: page.pageState.copyInviteLink()

                        StateLayer {
                            radius: 10
                            hovered: inviteArea.containsMouse
                            pressed: inviteArea.pressed
                            focused: inviteChip.activeFocus
                        }
                    }
                }
            }

            // The error line, in a place of two lines kept for it whether it
            // is shown or not; a longer text runs on into the space below.
            Item {
                Layout.fillWidth: true
                Layout.topMargin: 12
                implicitHeight: 2 * errorMetrics.height
                FontMetrics {
                    id: errorMetrics
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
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

            Item { Layout.fillHeight: true }
        }

        // The side tab, flush with the right edge right below the bar.
        DistributorButton {
            objectName: "distributorButton"
            anchors.right: parent.right
            y: bar.height
            onTapped: page.pageState.openDistributor()
        }
    }

    NodePickerSheet {
        pageState: page.pageState
    }

    // The announcement: dims the whole window, its bar included, and takes
    // every pointer event until "知道了".
    OverlayCard {
        objectName: "notice"
        parent: T.Overlay.overlay
        visible: page.pageState.noticeVisible
        modal: true
        dim: true
        // The keyboard goes to "知道了" while the announcement is up.
        focus: true
        closePolicy: T.Popup.NoAutoClose
        anchors.centerIn: parent
        width: Math.min(280, parent ? parent.width - 40 : 280)
        padding: 20

        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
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
                objectName: "noticeButton"
                anchors.horizontalCenter: parent.horizontalCenter
                focus: true
                text: "知道了"
                color: "white"
                fontSize: 14
                onTapped: page.pageState.hideNotice()
            }
        }
    }

    // The trial card across the top; the rest of the screen stays usable.
    OverlayCard {
        objectName: "trialNotice"
        parent: T.Overlay.overlay
        visible: page.pageState.trialNoticeVisible
        modal: false
        dim: false
        closePolicy: T.Popup.NoAutoClose
        // Below the window bar, whose buttons stay in reach.
        x: 14
        y: bar.height + 20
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
    OverlayCard {
        objectName: "snackBar"
        parent: T.Overlay.overlay
        visible: page.pageState.snackBarVisible
        modal: false
        dim: false
        closePolicy: T.Popup.NoAutoClose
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
