import QtQuick
import Brivane

// The background of every screen: a dark vertical gradient with an indigo
// glow over the top-left corner and a cyan one over the bottom-right, both
// cut off at the edges. Its children are drawn on top and fill it.
Rectangle {
    id: root
    default property alias content: contentArea.data

    clip: true
    gradient: Gradient {
        GradientStop { position: 0.0; color: Theme.colors.backgroundTop }
        GradientStop { position: 0.5; color: Theme.colors.backgroundMiddle }
        GradientStop { position: 1.0; color: Theme.colors.backgroundBottom }
    }

    Glow {
        objectName: "indigoGlow"
        x: -70
        y: -100
        width: 280
        height: 280
        color: Theme.colors.brandStart
        opacity: 0.32
    }
    Glow {
        objectName: "cyanGlow"
        x: root.width + 60 - width
        y: root.height + 80 - height
        width: 250
        height: 250
        color: Theme.colors.brandEnd
        opacity: 0.22
    }

    Item {
        id: contentArea
        anchors.fill: parent
    }
}
