pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Brivane

// The node picker: a modal sheet 343 pixels high over the bottom of the
// window. Its header holds the title, the refresh button and the close
// button; below a thin line, the node list, whose rows are built as they
// scroll into view, or "节点加载失败" while the list is empty. It shows what
// `pageState` holds and closes through it: with the row tapped, or with
// nothing from the close button, a tap outside, dragging it down or Escape.
T.Drawer {
    id: sheet
    required property MainPageState pageState

    objectName: "nodePicker"
    parent: T.Overlay.overlay
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: 343
    modal: true
    dim: true
    focus: true
    // Opened by the node chip only, never by a drag from the window's edge.
    dragMargin: 0
    // It opens and closes with the state; a close of its own (Escape, a tap
    // outside, a drag) closes the state's picker with nothing.
    Connections {
        target: sheet.pageState
        function onNodePickerChanged() {
            if (sheet.pageState.nodePickerOpen)
                sheet.open()
            else
                sheet.close()
        }
    }
    onAboutToHide: pageState.closeNodePicker()

    enter: Transition { SmoothedAnimation { velocity: 5 } }
    exit: Transition { SmoothedAnimation { velocity: 5 } }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    background: Item {
        clip: true
        // Rounded at the top only: the lower corners lie below the edge.
        Rectangle {
            width: parent.width
            height: parent.height + 20
            radius: 20
            color: "#121A36"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
    }

    // The list's scroll bar: a thin handle that shows while the list moves
    // or the pointer is on it, and fades out a little after.
    component ListScrollBar: T.ScrollBar {
        id: bar
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 implicitContentHeight + topPadding + bottomPadding)
        padding: interactive ? 1 : 2
        visible: policy !== T.ScrollBar.AlwaysOff
        minimumSize: orientation === Qt.Horizontal ? height / width : width / height

        contentItem: Rectangle {
            implicitWidth: bar.interactive ? 13 : 4
            implicitHeight: bar.interactive ? 13 : 4
            color: bar.pressed ? "#80ffffff" : bar.interactive && bar.hovered ? "#60ffffff" : "#40ffffff"
            opacity: 0.0
        }
        background: Rectangle {
            implicitWidth: bar.interactive ? 16 : 4
            implicitHeight: bar.interactive ? 16 : 4
            color: "#0e000000"
            opacity: 0.0
            visible: bar.interactive
        }

        states: State {
            name: "active"
            when: bar.policy === T.ScrollBar.AlwaysOn || (bar.active && bar.size < 1.0)
        }
        transitions: [
            Transition {
                to: "active"
                NumberAnimation { targets: [bar.contentItem, bar.background]; property: "opacity"; to: 1.0 }
            },
            Transition {
                from: "active"
                SequentialAnimation {
                    PropertyAction { targets: [bar.contentItem, bar.background]; property: "opacity"; value: 1.0 }
                    PauseAnimation { duration: 2450 }
                    NumberAnimation { targets: [bar.contentItem, bar.background]; property: "opacity"; to: 0.0 }
                }
            }
        ]
    }

    // A round button of the header.
    component HeaderButton: Item {
        id: headerButton
        property string icon
        property string name
        property string tip
        property bool busy: false
        signal tapped()

        implicitWidth: 32
        implicitHeight: 32
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.description: busy ? "正在加载" : tip
        Accessible.onPressAction: if (!headerButton.busy) headerButton.tapped()
        Keys.onReturnPressed: if (!headerButton.busy) headerButton.tapped()
        Keys.onEnterPressed: if (!headerButton.busy) headerButton.tapped()
        Keys.onSpacePressed: if (!headerButton.busy) headerButton.tapped()

        StateLayer {
            radius: width / 2
            hovered: area.containsMouse
            pressed: area.pressed
            focused: headerButton.activeFocus
        }
        SymbolIcon {
            anchors.centerIn: parent
            width: 18
            height: 18
            visible: !headerButton.busy
            name: headerButton.icon
            color: Theme.colors.mutedText
        }
        Spinner {
            anchors.centerIn: parent
            width: 16
            height: 16
            strokeWidth: 2
            visible: headerButton.busy
            color: Theme.colors.mutedText
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: if (!headerButton.busy) headerButton.tapped()
        }
        T.ToolTip.visible: tip !== "" && area.containsMouse
        T.ToolTip.text: tip
        T.ToolTip.delay: 500
    }

    component Figure: Text {
        textFormat: Text.PlainText
        color: Theme.colors.mutedText
        font.family: Theme.fontFamily
        font.pixelSize: 11
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Layout.topMargin: 12
            Layout.bottomMargin: 10
            spacing: 4

            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "选择节点"
                color: Theme.colors.lightText
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: Font.Bold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            HeaderButton {
                objectName: "refreshButton"
                icon: "refresh"
                name: "刷新节点"
                tip: "刷新节点"
                busy: sheet.pageState.nodesLoading
                onTapped: sheet.pageState.refreshNodes()
            }
            HeaderButton {
                objectName: "closeButton"
                icon: "close"
                name: "关闭节点列表"
                onTapped: sheet.pageState.closeNodePicker()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.1)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                visible: sheet.pageState.nodeRows.count === 0
                text: "节点加载失败"
                color: Theme.colors.mutedText
                font.family: Theme.fontFamily
                font.pixelSize: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            ListView {
                id: list
                objectName: "nodeList"
                anchors.fill: parent
                anchors.margins: 10
                visible: count > 0
                clip: true
                spacing: 6
                model: sheet.pageState.nodeRows
                boundsBehavior: Flickable.StopAtBounds
                T.ScrollBar.vertical: ListScrollBar {}

                delegate: Item {
                    id: row
                    required property int index
                    required property string name
                    required property string flag
                    required property string label
                    required property string delayText
                    required property color delayColor
                    required property string loadText
                    required property color loadColor
                    required property real loadFraction
                    required property string bandwidthText
                    required property string uptimeText
                    required property bool selected

                    width: ListView.view.width
                    height: 58
                    Accessible.role: Accessible.Button
                    Accessible.name: row.label
                    Accessible.description: row.selected ? "已选择" : ""
                    Accessible.onPressAction: sheet.pageState.chooseNode(row.index)
                    activeFocusOnTab: true
                    Keys.onReturnPressed: sheet.pageState.chooseNode(row.index)
                    Keys.onEnterPressed: sheet.pageState.chooseNode(row.index)
                    Keys.onSpacePressed: sheet.pageState.chooseNode(row.index)
                    // The list follows the keyboard's focus.
                    onActiveFocusChanged: if (activeFocus) ListView.view.positionViewAtIndex(index, ListView.Contain)

                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: row.selected ? Qt.rgba(0.388, 0.4, 0.945, 0.16) : "transparent"
                        border.width: row.selected ? 1 : 0
                        border.color: Theme.colors.brandStart
                    }
                    StateLayer {
                        radius: 12
                        ringOffset: -1
                        hovered: rowArea.containsMouse
                        pressed: rowArea.pressed
                        focused: row.activeFocus
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 10

                        FlagSymbol {
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            text: row.flag
                            pixelSize: 24
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 5
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: row.name
                                elide: Text.ElideRight
                                color: Theme.colors.lightText
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                font.weight: Font.Bold
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            RowLayout {
                                spacing: 6
                                Rectangle {
                                    objectName: "loadTrack"
                                    implicitWidth: 70
                                    implicitHeight: 4
                                    radius: 2
                                    color: Qt.rgba(1, 1, 1, 0.1)
                                    Rectangle {
                                        objectName: "loadBar"
                                        width: parent.width * row.loadFraction
                                        height: parent.height
                                        radius: 2
                                        color: row.loadColor
                                    }
                                }
                                Figure { text: row.loadText }
                            }
                        }
                        ColumnLayout {
                            spacing: 1
                            Text {
                                textFormat: Text.PlainText
                                Layout.alignment: Qt.AlignRight
                                text: row.delayText
                                color: row.delayColor
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Bold
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Figure {
                                Layout.alignment: Qt.AlignRight
                                text: row.bandwidthText
                                font.pixelSize: 10
                            }
                            Figure {
                                Layout.alignment: Qt.AlignRight
                                text: row.uptimeText
                                font.pixelSize: 10
                            }
                        }
                        Item {
                            implicitWidth: 18
                            implicitHeight: 18
                            SymbolIcon {
                                anchors.fill: parent
                                visible: row.selected
                                name: "check"
                                color: Theme.colors.statusGreen
                                strokeWidth: 2.5
                            }
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: 1
                                visible: !row.selected
                                radius: width / 2
                                color: "transparent"
                                border.width: 1.5
                                border.color: Theme.colors.mutedText
                            }
                        }
                    }

                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sheet.pageState.chooseNode(row.index)
                    }
                }
            }
        }
    }
}
