import QtQuick
import QtTest
import Brivane
import BrivaneTest

TestCase {
    id: testCase
    name: "WindowBar"
    width: 340
    height: 60
    visible: true
    when: windowShown

    WindowBar {
        id: bar
        width: 340
        height: 30
        channel: RecordingWindowChannel { id: channel }
        title: Component {
            GradientText {
                text: "Brivane VPN"
                font.pixelSize: 16
                font.weight: Font.ExtraBold
            }
        }
    }

    function init() {
        mouseMove(testCase, 5, 55) // away from the bar
        channel.clear()
    }

    // As a real pointer does: there first, then pressed.
    function press(item, x, y, button) {
        mouseMove(item, x, y)
        mousePress(item, x, y, button)
    }
    function tap(item, x, y, button) {
        press(item, x, y, button)
        mouseRelease(item, x, y, button)
    }

    function test_dragOnAnyPress_data() {
        var empty = bar.titleArea.width - 1
        return [
            { tag: "left button on the title", x: 30, button: Qt.LeftButton },
            { tag: "right button on the title", x: 30, button: Qt.RightButton },
            { tag: "left button at the left edge", x: 0, button: Qt.LeftButton },
            { tag: "left button in the empty part", x: 200, button: Qt.LeftButton },
            { tag: "right button in the empty part", x: 200, button: Qt.RightButton },
            { tag: "middle button next to the buttons", x: empty, button: Qt.MiddleButton },
        ]
    }

    function test_dragOnAnyPress(data) {
        press(bar, data.x, 15, data.button)
        // Sent on the press itself, before any movement or release.
        compare(channel.sent, ["drag"])
        mouseRelease(bar, data.x, 15, data.button)
        compare(channel.sent, ["drag"])
    }

    function test_buttons_data() {
        return [
            { tag: "minimize", button: bar.minimizeButton, method: "minimize" },
            { tag: "close", button: bar.closeButton, method: "close" },
        ]
    }

    function test_buttons(data) {
        compare(data.button.width, 36)
        compare(data.button.height, 30)
        // No "drag" from a press on a button, whatever the pointer button.
        tap(data.button, 18, 15, Qt.RightButton)
        press(data.button, 18, 15, Qt.LeftButton)
        compare(channel.sent, [])
        mouseRelease(data.button, 18, 15)
        compare(channel.sent, [data.method])
        // A corner of the transparent box counts too.
        tap(data.button, 1, 1, Qt.LeftButton)
        compare(channel.sent, [data.method, data.method])
    }

    function test_hoverColours_data() {
        return [
            { tag: "minimize", button: bar.minimizeButton, colour: "#6366F1" },
            { tag: "close", button: bar.closeButton, colour: "#F43F5E" },
        ]
    }

    function test_hoverColours(data) {
        var b = data.button
        compare(b.hover, false)
        verify(Qt.colorEqual(b.fillColor, "transparent"))
        verify(Qt.colorEqual(b.symbolColor, "#8B96BB"))

        mouseMove(b, 18, 15)
        tryCompare(b, "hover", true)
        verify(Qt.colorEqual(b.fillColor, data.colour), "fill " + b.fillColor)
        verify(Qt.colorEqual(b.symbolColor, "white"))
        var corner = grabImage(b).pixel(2, 2)
        verify(Qt.colorEqual(corner, data.colour), "drawn " + corner)

        mouseMove(testCase, 5, 55)
        tryCompare(b, "hover", false)
        verify(Qt.colorEqual(b.fillColor, "transparent"))
        verify(Qt.colorEqual(b.symbolColor, "#8B96BB"))
    }

    function test_withoutChannelNothingHappens() {
        bar.channel = null
        tap(bar, 100, 15, Qt.LeftButton)
        tap(bar.closeButton, 18, 15, Qt.LeftButton)
        bar.channel = channel
        compare(channel.sent, [])
    }

    function test_accessibleNames() {
        compare(bar.minimizeButton.Accessible.name, "最小化")
        compare(bar.closeButton.Accessible.name, "关闭")
    }
}
