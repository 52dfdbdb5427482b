import QtQuick
import QtTest
import Brivane

TestCase {
    id: testCase
    name: "GradientText"
    width: 800
    height: 120
    visible: true
    when: windowShown

    Rectangle {
        anchors.fill: parent
        color: "black"
    }
    GradientText {
        id: text
        x: 10
        y: 10
        font.pixelSize: 19
        font.weight: Font.ExtraBold
    }

    // The fullest-covered pixel of the first and of the last inked column.
    function ends(image, w, h) {
        var columns = []
        for (var x = 0; x < w; ++x) {
            var best = null
            for (var y = 0; y < h; ++y) {
                var p = image.pixel(x, y)
                if (p.b > 0.35 && (!best || p.b > best.b))
                    best = p
            }
            if (best)
                columns.push(best)
        }
        return { first: columns[0], last: columns[columns.length - 1] }
    }

    function test_endsInBrandColours_data() {
        return [ { tag: "short", text: "VPN" },
                 { tag: "title", text: "Brivane VPN" },
                 { tag: "long", text: "Brivane VPN 为全球用户打造的无边界加速专线" } ]
    }

    function test_endsInBrandColours(data) {
        text.text = data.text
        compare(text.width, text.implicitWidth)
        verify(text.textWidth > 0)
        compare(text.Accessible.name, data.text)
        wait(0)
        var image = grabImage(text)
        var e = ends(image, text.width, text.height)
        // Indigo 6366F1: green well under blue; cyan 22D3EE: green close to blue.
        verify(e.first.g / e.first.b < 0.55 && e.first.r > 0.25, "first " + e.first)
        verify(e.last.g / e.last.b > 0.75 && e.last.r < 0.25, "last " + e.last)
    }
}
