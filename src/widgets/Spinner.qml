import QtQuick
import Brivane

// An indeterminate circular progress ring. It turns only while it can be
// seen: a window closed to the tray or minimised draws nothing, and a ring
// turning there would wake the program sixty times a second for nothing.
// (A RotationAnimator would keep turning in a window hidden before its next
// frame, since only a frame stops it.)
SymbolIcon {
    id: root
    name: "arc"
    implicitWidth: 24
    implicitHeight: 24
    Accessible.role: Accessible.Animation
    Accessible.name: "正在加载"

    // Whether the ring is turning now.
    readonly property alias turning: turn.running

    NumberAnimation on rotation {
        id: turn
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: root.visible && root.Window.visibility !== Window.Hidden
                 && root.Window.visibility !== Window.Minimized
    }
}
