import QtQuick
import Brivane

// An indeterminate circular progress ring.
SymbolIcon {
    id: root
    name: "arc"
    implicitWidth: 24
    implicitHeight: 24
    Accessible.role: Accessible.Animation
    Accessible.name: "正在加载"

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: root.visible
    }
}
