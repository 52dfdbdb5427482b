import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Brivane

// A text field of the theme: filled, rounded, an `icon` (a SymbolIcon name)
// in front of the text and a `label` that sits in the field while it is
// empty and unfocused and floats above the text otherwise. Enabled fields
// have a thin dark blue line, the focused field a thicker indigo one. The
// label is the field's accessible name. Enter submits nothing. A right
// click, the Menu key or Shift+F10 opens the field's context menu (Cut,
// Copy, Paste, Select All; a password field offers Paste and Select All);
// `menuState` says which entries can act.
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
    // Obscured text in a Latin face: the CJK face draws "•" full-width.
    font.family: echoMode === TextInput.Normal ? Theme.fontFamily : Theme.latinFontFamily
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

    readonly property alias menuState: menuState
    readonly property alias contextMenu: contextMenu

    TextFieldMenu {
        id: menuState
        field: root
    }

    Keys.onPressed: (event) => {
        if (menuState.isMenuKey(event.key, event.modifiers)) {
            event.accepted = true
            contextMenu.popup(root.cursorRectangle.x, root.cursorRectangle.y + root.cursorRectangle.height)
        }
    }

    // Right clicks only: the left button stays the field's own.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => {
            root.forceActiveFocus(Qt.MouseFocusReason)
            contextMenu.popup(mouse.x, mouse.y)
        }
    }

    // An entry with neither a check mark nor a submenu arrow: those images
    // would be loaded (and, in Qt 6.4, never freed) for every entry.
    component Entry: MenuItem {
        indicator: null
        arrow: null
    }

    Menu {
        id: contextMenu
        objectName: "contextMenu"
        // Inside the window, however near its edge it opens.
        margins: 4
        font.pixelSize: 13

        Entry {
            id: cutEntry
            text: "Cut"
            Accessible.name: text
            visible: menuState.offersCopy
            height: visible ? implicitHeight : 0
            enabled: menuState.canCut
            onTriggered: menuState.cut()
            Accessible.onPressAction: if (cutEntry.enabled) cutEntry.triggered()
        }
        Entry {
            id: copyEntry
            text: "Copy"
            Accessible.name: text
            visible: menuState.offersCopy
            height: visible ? implicitHeight : 0
            enabled: menuState.canCopy
            onTriggered: menuState.copy()
            Accessible.onPressAction: if (copyEntry.enabled) copyEntry.triggered()
        }
        Entry {
            id: pasteEntry
            text: "Paste"
            Accessible.name: text
            enabled: menuState.canPaste
            onTriggered: menuState.paste()
            Accessible.onPressAction: if (pasteEntry.enabled) pasteEntry.triggered()
        }
        Entry {
            id: selectAllEntry
            text: "Select All"
            Accessible.name: text
            enabled: menuState.canSelectAll
            onTriggered: menuState.selectAll()
            Accessible.onPressAction: if (selectAllEntry.enabled) selectAllEntry.triggered()
        }
    }
}
