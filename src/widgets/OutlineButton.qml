import QtQuick
import Brivane

// A secondary action: a rounded outline with `icon` (a SymbolIcon name) and
// the caption `label` in the light text colour. A tap, Space or Enter emits
// tapped(), with the feedback of StateLayer; a
// disabled button is drawn at 40 % and ignores taps, keys and presses
// through the accessibility interface.
Item {
    id: root
    property string label
    property string icon
    property real fontSize: 14
    signal tapped()

    implicitHeight: 42
    implicitWidth: content.implicitWidth + 40
    opacity: enabled ? 1.0 : 0.4
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (root.enabled) root.tapped()
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: Theme.input.enabledBorderColor
    }
    StateLayer {
        radius: 14
        hovered: area.containsMouse
        pressed: area.pressed
        focused: root.activeFocus
    }
    PressRipple {
        control: root
        pressed: area.pressed
        clipRadius: 14
        color: Qt.rgba(1, 1, 1, 0.12)
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            visible: root.icon !== ""
            name: root.icon
            color: Theme.colors.lightText
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: Theme.colors.lightText
            font.family: Theme.fontFamily
            font.pixelSize: root.fontSize
            font.weight: Font.Medium
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
