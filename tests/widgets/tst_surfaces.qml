import QtQuick
import QtTest
import Brivane

TestCase {
    id: testCase
    name: "Surfaces"
    width: 340
    height: 600
    visible: true
    when: windowShown

    GradientBackground {
        id: background
        anchors.fill: parent

        GlassCard {
            id: card
            x: 30
            y: 200
            width: 280
            padding: 14
            Rectangle {
                id: inside
                width: 100
                height: 40
                color: "red"
            }
        }
    }

    function test_glowsOverTheCorners() {
        var indigo = findChild(background, "indigoGlow")
        var cyan = findChild(background, "cyanGlow")
        compare([indigo.x, indigo.y, indigo.width, indigo.height], [-70, -100, 280, 280])
        compare(indigo.opacity, 0.32)
        verify(Qt.colorEqual(indigo.color, "#6366F1"))
        compare([cyan.x + cyan.width, cyan.y + cyan.height, cyan.width], [width + 60, height + 80, 250])
        compare(cyan.opacity, 0.22)
        verify(Qt.colorEqual(cyan.color, "#22D3EE"))
        verify(background.clip)

        // Drawn: the top-left is bluer than the middle of the left edge, the
        // bottom-right greener than the middle of the right edge.
        var image = grabImage(background)
        var topLeft = image.pixel(40, 20), midLeft = image.pixel(5, 300)
        var bottomRight = image.pixel(width - 40, height - 20), midRight = image.pixel(width - 5, 300)
        verify(topLeft.b > midLeft.b + 0.05, topLeft + " " + midLeft)
        verify(bottomRight.g > midRight.g + 0.05, bottomRight + " " + midRight)
    }

    function test_glassCardPadding() {
        compare(inside.mapToItem(card, 0, 0), Qt.point(14, 14))
        compare(card.implicitHeight, 40 + 2 * 14)
        compare(card.radius, 20)
        compare(card.border.width, 1)
    }
}
