import QtQuick

// The tap ripple of a pressable `control`, clipped to its rounded shape
// (`clipRadius`), in `color`: it spreads while `pressed` and stays while the
// control has the keyboard's focus. The ripple itself (Qt Quick Controls'
// Material library) is made the first time either happens, not with the
// screen: a window nobody has touched yet does without that library.
Loader {
    id: loader
    property Item control
    property bool pressed
    property real clipRadius
    property color color

    anchors.fill: parent
    active: false
    source: "PressRippleEffect.qml"

    onPressedChanged: if (pressed) active = true
    Connections {
        target: loader.control
        function onActiveFocusChanged() { if (loader.control.activeFocus) loader.active = true }
    }
}
