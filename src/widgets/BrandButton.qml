import QtQuick
import Brivane

// The main action of a screen: a rounded bar in the brand gradient with a
// soft indigo glow below, `icon` (a SymbolIcon name) and the caption `label`.
// A tap, Space or Enter emits tapped(). The pointer over it lays a light
// veil on it, a press a stronger one; the keyboard's focus rings it. While
// `loading` it shows only a spinner, is drawn at
// 60 % and ignores taps, keys and presses through the accessibility
// interface.
Item {
    id: root
    property string label
    property string icon
    property bool loading: false
    property real fontSize: 17
    signal tapped()

    enabled: !loading
    opacity: loading ? 0.6 : 1.0
    implicitHeight: 46
    implicitWidth: content.implicitWidth + 48
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: loading ? "正在处理" : ""
    Accessible.onPressAction: if (root.enabled) root.tapped()
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()

    SoftShadow {
        x: -extent
        y: -extent
        width: parent.width + 2 * extent
        height: parent.height + 2 * extent
        color: Qt.rgba(Theme.colors.brandStart.r, Theme.colors.brandStart.g, Theme.colors.brandStart.b, 0.45)
        cornerRadius: 16
        blurRadius: 18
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
    // The tap ripple, clipped to the rounded shape.
    PressRipple {
        control: root
        pressed: area.pressed
        clipRadius: 16
        color: Qt.rgba(1, 1, 1, 0.22)
    }

    StateLayer {
        radius: 16
        hovered: area.containsMouse
        pressed: area.pressed
        focused: root.activeFocus
    }

    Row {
        id: content
        objectName: "caption"
        anchors.centerIn: parent
        spacing: 8
        visible: !root.loading

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            visible: root.icon !== ""
            name: root.icon
            color: "white"
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: Math.round(root.fontSize)
            font.weight: Font.Bold
        }
    }
    Spinner {
        objectName: "spinner"
        anchors.centerIn: parent
        width: 24
        height: 24
        strokeWidth: 2.5
        color: "white"
        visible: root.loading
    }

    MouseArea {
        id: area
        anchors.fill: parent
        // Off while loading, which also forgets a pointer that left while
        // the button took no events.
        hoverEnabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
