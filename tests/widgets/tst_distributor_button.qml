import QtQuick
import QtTest
import Brivane

TestCase {
    id: testCase
    name: "DistributorButton"
    width: 200
    height: 160
    visible: true
    when: windowShown

    Rectangle {
        anchors.fill: parent
        color: "black"
    }
    DistributorButton {
        id: tab
        x: testCase.width - width
        y: 30
    }
    SignalSpy {
        id: taps
        target: tab
        signalName: "tapped"
    }

    // The brightest pixel of the characters' column, and how many pixels
    // there are near-white and clearly bluish.
    function ink() {
        var image = grabImage(tab)
        var white = 0, tinted = 0
        for (var y = 10; y < tab.height - 10; ++y) {
            for (var x = 6; x < tab.width - 6; ++x) {
                var p = image.pixel(x, y)
                if (p.r > 0.9 && p.g > 0.9 && p.b > 0.9)
                    ++white
                if (p.b > 0.6 && p.b - p.r > 0.3)
                    ++tinted
            }
        }
        return { white: white, tinted: tinted }
    }

    function test_sizeAndName() {
        compare(tab.width, 30)
        compare(tab.height, 100)
        compare(tab.Accessible.name, "分销商")
    }

    function test_hover() {
        mouseMove(testCase, 5, 5)
        tryCompare(tab, "hover", false)
        verify(Qt.colorEqual(tab.fillColor, "#1A2347"))
        var plain = ink()
        verify(plain.white > 10, "white characters: " + JSON.stringify(plain))
        compare(plain.tinted, 0)

        mouseMove(tab, 15, 50)
        tryCompare(tab, "hover", true)
        verify(Qt.colorEqual(tab.fillColor, "#232F57"))
        compare(grabImage(tab).pixel(tab.width - 8, 4).toString(), Qt.color("#232F57").toString())
        var brand = ink()
        compare(brand.white, 0)
        verify(brand.tinted > 10, "gradient characters: " + JSON.stringify(brand))

        mouseMove(testCase, 5, 5)
        tryCompare(tab, "hover", false)
        verify(Qt.colorEqual(tab.fillColor, "#1A2347"))
    }

    function test_tapAnywhere_data() {
        return [ { tag: "middle", x: 15, y: 50 }, { tag: "top left", x: 12, y: 2 },
                 { tag: "bottom right", x: 29, y: 99 } ]
    }

    function test_tapAnywhere(data) {
        taps.clear()
        mouseMove(tab, data.x, data.y)
        mouseClick(tab, data.x, data.y)
        compare(taps.count, 1)
    }
}
