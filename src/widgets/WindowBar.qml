import QtQuick
import Brivane

// The window's own title bar. The title area (everything left of the two
// buttons) shows `title` at its left and sends "drag" on every press of any
// pointer button; the buttons send "minimize" and "close". All of it goes
// through `channel`, without waiting for an answer.
Item {
    id: root
    property Component title: null
    property WindowChannel channel: null
    readonly property alias minimizeButton: minimizeButton
    readonly property alias closeButton: closeButton
    readonly property alias titleArea: titleArea

    implicitHeight: 30
    implicitWidth: 200

    function _drag(event) { root.channel?.send("drag") }
    function _hide(method) { root.channel?.send(method) }

    Item {
        id: titleArea
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: minimizeButton.left
        // A plain group: screen readers on Linux announce a title bar as a
        // text field.
        Accessible.role: Accessible.Grouping
        Accessible.name: root.Window.window ? root.Window.window.title : ""

        Loader {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.title
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: (event) => root._drag(event)
        }
    }

    BarBtn {
        id: minimizeButton
        anchors.right: closeButton.left
        height: root.height
        icon: "minimize"
        hoverColor: Theme.colors.brandStart
        Accessible.name: "最小化"
        onTapped: root._hide("minimize")
    }
    BarBtn {
        id: closeButton
        anchors.right: parent.right
        height: root.height
        icon: "close"
        hoverColor: Theme.colors.alarmRed
        Accessible.name: "关闭"
        onTapped: root._hide("close")
    }
}
