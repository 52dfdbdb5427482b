import QtQuick
import QtQuick.Controls.Material.impl as MaterialImpl
import Brivane

// What a PressRipple makes: its Loader is the parent and holds the settings.
MaterialImpl.Ripple {
    readonly property PressRipple settings: parent as PressRipple
    width: settings.width
    height: settings.height
    clipRadius: settings.clipRadius
    anchor: settings.control
    pressed: settings.pressed
    active: settings.pressed || settings.control.activeFocus
    color: settings.color
}
