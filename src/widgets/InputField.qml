import QtQuick
import QtQuick.Templates as T
import Brivane

// A text field of the theme: filled, rounded, an `icon` (a SymbolIcon name)
// in front of the text and a `label` that sits in the field while it is
// empty and unfocused and floats above the text otherwise. Enabled fields
// have a thin dark blue line, the focused field a thicker indigo one. The
// label is the field's accessible name. Enter submits nothing.
T.TextField {
    id: root
    property string label
    property string icon
    readonly property bool labelFloating: activeFocus || text.length > 0
    readonly property real borderWidth: activeFocus ? Theme.input.focusedBorderWidth
                                                    : enabled ? Theme.input.enabledBorderWidth : 0

    implicitWidth: 240
    implicitHeight: 52
    leftPadding: Theme.input.paddingHorizontal + (icon !== "" ? 28 : 0)
    rightPadding: Theme.input.paddingHorizontal
    topPadding: 20
    bottomPadding: Theme.input.paddingVertical
    verticalAlignment: TextInput.AlignVCenter

    color: Theme.colors.lightText
    selectionColor: Theme.colors.brandStart
    selectedTextColor: "white"
    font.family: Theme.fontFamily
    font.pixelSize: 15
    cursorDelegate: Rectangle {
        width: 1.5
        color: Theme.cursorColor
        visible: root.activeFocus && root.cursorVisible
    }

    Accessible.name: label

    background: Rectangle {
        radius: Theme.input.radius
        color: Theme.input.fillColor
        border.width: root.borderWidth
        border.color: root.activeFocus ? Theme.input.focusedBorderColor : Theme.input.enabledBorderColor
    }

    SymbolIcon {
        anchors.left: parent.left
        anchors.leftMargin: Theme.input.paddingHorizontal
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        visible: root.icon !== ""
        name: root.icon
        color: Theme.input.iconColor
    }

    Text {
        textFormat: Text.PlainText
        objectName: "label"
        x: root.leftPadding
        y: root.labelFloating ? 6 : (root.height - height) / 2
        text: root.label
        color: root.activeFocus ? Theme.colors.brandStart : Theme.input.labelColor
        font.family: Theme.fontFamily
        font.pixelSize: root.labelFloating ? 11 : 14
        Accessible.ignored: true
        Behavior on y { NumberAnimation { duration: 120 } }
    }
}
