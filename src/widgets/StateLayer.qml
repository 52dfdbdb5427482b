import QtQuick
import Brivane

// The feedback of a pressable control, laid over it (it fills its parent):
// a light white veil while `hovered`, a stronger one while `pressed`, and a
// ring while `focused` (the keyboard's focus), `ringOffset` outside its
// edge (negative: inside, where a clipping parent would cut it). `radius`
// follows the control's shape.
Item {
    id: root
    property bool hovered: false
    property bool pressed: false
    property bool focused: false
    property real radius: 0
    property real ringOffset: 3

    anchors.fill: parent

    Rectangle {
        objectName: "veil"
        anchors.fill: parent
        radius: root.radius
        color: "white"
        opacity: root.pressed ? Theme.pressedOpacity : root.hovered ? Theme.hoverOpacity : 0
    }
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -root.ringOffset
        radius: root.radius > 0 ? Math.max(0, root.radius + root.ringOffset) : 0
        visible: root.focused
        color: "transparent"
        border.width: 2
        border.color: Theme.focusRing
    }
}
