import QtQuick
import Brivane

// The side tab "分销商" at the right edge of the main screen: 30 x 100,
// rounded at its two left corners, square at the right, so that it sits
// flush against the window's edge. The three characters stand one above the
// other, white, or each in the brand gradient while the pointer is over the
// tab. A tap anywhere on it emits tapped(), and so do Space and Enter while
// it has the keyboard's focus, which a ring inside its edge shows.
Item {
    id: root
    readonly property bool hover: area.containsMouse
    readonly property color fillColor: hover ? "#232F57" : "#1A2347"
    signal tapped()

    implicitWidth: 30
    implicitHeight: 100

    Accessible.role: Accessible.Button
    Accessible.name: "分销商"
    Accessible.onPressAction: root.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()

    // A rounded rectangle that runs on past the right edge and is cut off
    // there, so only its left corners are round; the right edge's line is
    // drawn by itself.
    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            width: parent.width + 12 + 1
            height: parent.height
            radius: 12
            color: root.fillColor
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Qt.rgba(1, 1, 1, 0.12)
        }
    }

    // One character, white or in the brand gradient of its own bounds.
    component Character: Item {
        id: character
        property string text
        property bool branded: false
        implicitWidth: plain.implicitWidth
        implicitHeight: plain.implicitHeight
        Text {
            id: plain
            textFormat: Text.PlainText
            visible: !character.branded
            text: character.text
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        GradientText {
            anchors.fill: parent
            visible: character.branded
            text: character.text
            font: plain.font
        }
    }

    Column {
        anchors.centerIn: parent
        Character { text: "分"; branded: root.hover }
        Character { text: "销"; branded: root.hover }
        Character { text: "商"; branded: root.hover }
    }

    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: 2
        radius: 10
        visible: root.activeFocus
        color: "transparent"
        border.width: 2
        border.color: Theme.focusRing
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.tapped()
    }
}
