import QtQuick
import Brivane

// A small check box followed by its caption `text`: a rounded square, the
// brand indigo with a white tick while checked, a dark outline otherwise. A
// tap anywhere on it, or a press or toggle through the accessibility
// interface, or Space, flips `checked` and emits toggled(); a disabled box
// is drawn at 40 % and ignores all of them. Hover, press and focus show as
// StateLayer draws them.
Item {
    id: root
    property string text
    property bool checked: false
    property real fontSize: 12
    signal toggled()

    function toggle() {
        if (!enabled)
            return
        checked = !checked
        toggled()
    }

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(24, row.implicitHeight)
    opacity: enabled ? 1.0 : 0.4
    activeFocusOnTab: true

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: root.toggle()
    Accessible.onToggleAction: root.toggle()
    Keys.onSpacePressed: root.toggle()

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 4
            color: root.checked ? Theme.colors.brandStart : "transparent"
            border.width: root.checked ? 0 : 1.5
            border.color: root.activeFocus ? Theme.colors.brandStart : Theme.colors.mutedText

            SymbolIcon {
                anchors.fill: parent
                anchors.margins: 1
                name: "check"
                color: "white"
                strokeWidth: 2
                visible: root.checked
            }
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: Theme.colors.lightText
            font.family: Theme.fontFamily
            font.pixelSize: root.fontSize
            Accessible.ignored: true
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        anchors.margins: -4
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.toggle()

        StateLayer {
            radius: 6
            hovered: area.containsMouse
            pressed: area.pressed
            focused: root.activeFocus
        }
    }
}
