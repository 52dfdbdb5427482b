import QtQuick
import QtQuick.Controls
import Brivane

// A text field's context menu: Cut, Copy, Paste and Select All, each enabled
// while it can act (a password field offers Paste and Select All). Made by
// the field's Loader, which is its parent and holds `menuState`, the first
// time the menu opens.
Item {
    readonly property TextFieldMenu menuState: parent.menuState
    readonly property alias menu: contextMenu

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
