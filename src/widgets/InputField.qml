import QtQuick
import Brivane

// A text field of the theme: filled, rounded, an `icon` (a SymbolIcon name)
// in front of the text and a `label` that sits in the field while it is
// empty and unfocused and floats above the text otherwise. Enabled fields
// have a thin dark blue line, the focused field a thicker indigo one. The
// label is the field's accessible name. Enter submits nothing. A right
// click, the Menu key or Shift+F10 opens the field's context menu (Cut,
// Copy, Paste, Select All; a password field offers Paste and Select All);
// `menuState` says which entries can act.
TextInput {
    id: root
    property string label
    property string icon
    readonly property bool labelFloating: activeFocus || text.length > 0
    readonly property real borderWidth: activeFocus ? Theme.input.focusedBorderWidth
                                                    : enabled ? Theme.input.enabledBorderWidth : 0

    width: 240
    height: 52
    leftPadding: Theme.input.paddingHorizontal + (icon !== "" ? 28 : 0)
    rightPadding: Theme.input.paddingHorizontal
    topPadding: 20
    bottomPadding: Theme.input.paddingVertical
    verticalAlignment: TextInput.AlignVCenter
    activeFocusOnTab: true
    selectByMouse: true

    color: Theme.colors.lightText
    selectionColor: Theme.colors.brandStart
    selectedTextColor: "white"
    // Obscured text in a Latin face: the CJK face draws "•" full-width.
    font.family: echoMode === TextInput.Normal ? Theme.fontFamily : Theme.latinFontFamily
    font.pixelSize: 15
    cursorDelegate: Rectangle {
        width: 1.5
        color: Theme.cursorColor
        visible: root.activeFocus && root.cursorVisible
    }

    Accessible.name: label

    // Below the text.
    Rectangle {
        z: -1
        anchors.fill: parent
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

    readonly property alias menuState: menuState
    // The context menu once it has been opened; null before.
    readonly property QtObject contextMenu: menuLoader.item ? menuLoader.item.menu : null

    TextFieldMenu {
        id: menuState
        field: root
    }

    Keys.onPressed: (event) => {
        if (menuState.isMenuKey(event.key, event.modifiers)) {
            event.accepted = true
            openContextMenu(root.cursorRectangle.x, root.cursorRectangle.y + root.cursorRectangle.height)
        }
    }

    // Right clicks only: the left button stays the field's own.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => {
            root.forceActiveFocus(Qt.MouseFocusReason)
            openContextMenu(mouse.x, mouse.y)
        }
    }

    function openContextMenu(x, y) {
        menuLoader.active = true
        menuLoader.item.menu.popup(x, y)
    }
    // Made the first time it opens: the menu brings Qt Quick Controls' style
    // with it, which the login screen does without until then.
    Loader {
        id: menuLoader
        readonly property TextFieldMenu menuState: root.menuState
        active: false
        source: "TextFieldContextMenu.qml"
    }
}
