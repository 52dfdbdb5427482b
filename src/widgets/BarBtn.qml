import QtQuick
import Brivane

// A button of the window bar: 36 wide, as tall as the bar, `icon` (a
// SymbolIcon name) of size 15 in the middle. Transparent with a grey symbol;
// filled with hoverColor and a white symbol while the pointer is over it. A
// tap anywhere in the box, transparent parts included, emits tapped(). Its
// owner gives it an Accessible.name.
Item {
    id: root
    property string icon
    property color hoverColor: Theme.colors.brandStart
    readonly property bool hover: area.containsMouse
    readonly property color fillColor: hover ? hoverColor : "transparent"
    readonly property color symbolColor: hover ? "white" : Theme.colors.mutedText
    signal tapped()

    implicitWidth: 36
    implicitHeight: 30

    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.tapped()

    Rectangle {
        anchors.fill: parent
        color: root.fillColor
    }
    SymbolIcon {
        anchors.centerIn: parent
        width: 15
        height: 15
        name: root.icon
        color: root.symbolColor
        strokeWidth: 1.4
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.tapped()
    }
}
