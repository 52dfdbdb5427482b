import QtQuick
import Brivane

// A flag symbol: the flag of a regional-indicator pair ("🇭🇰") drawn from the
// client's own flag font where the platform asks for it (FlagIcon), and
// otherwise, or for anything that is not such a flag ("🌏"), the text in the
// system's fonts, as large as `pixelSize`.
Item {
    id: symbol
    property string text
    property int pixelSize: 24
    // Draws from the client's font even where the platform would not.
    property alias bundled: icon.bundled
    readonly property alias drawn: icon.drawn

    implicitWidth: icon.drawn ? pixelSize : fallback.implicitWidth
    implicitHeight: icon.drawn ? pixelSize : fallback.implicitHeight

    FlagIcon {
        id: icon
        objectName: "flagIcon"
        anchors.centerIn: parent
        width: symbol.pixelSize
        height: symbol.pixelSize
        visible: drawn
        text: symbol.text
    }
    Text {
        id: fallback
        objectName: "flagText"
        anchors.centerIn: parent
        visible: !icon.drawn
        textFormat: Text.PlainText
        text: symbol.text
        font.pixelSize: symbol.pixelSize
        color: "white"
    }
}
