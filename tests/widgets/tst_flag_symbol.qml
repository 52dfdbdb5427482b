import QtQuick
import QtTest
import Brivane

// A flag symbol draws the flag itself where asked to (FlagIcon) and leaves
// anything else to its text, at the size asked for.
TestCase {
    name: "FlagSymbol"
    width: 100
    height: 100
    visible: true
    when: windowShown

    FlagSymbol {
        id: symbol
        bundled: true
        pixelSize: 24
    }

    function test_flagOrText_data() {
        return [
            { tag: "flag", text: "🇯🇵", drawn: true },
            { tag: "pair without a flag", text: "🇽🇽", drawn: false },
            { tag: "globe", text: "🌏", drawn: false },
            { tag: "letters", text: "JP", drawn: false },
        ]
    }

    function test_flagOrText(data) {
        symbol.text = data.text
        var icon = findChild(symbol, "flagIcon")
        var text = findChild(symbol, "flagText")
        compare(symbol.drawn, data.drawn)
        compare(icon.visible, data.drawn)
        compare(text.visible, !data.drawn)
        compare(text.text, data.text)
        if (data.drawn)
            compare([symbol.implicitWidth, symbol.implicitHeight, icon.width, icon.height], [24, 24, 24, 24])
    }

    // Without the switch the platform decides; off, a flag is text.
    function test_systemFontKeepsTheText() {
        symbol.text = "🇯🇵"
        symbol.bundled = false
        compare(symbol.drawn, false)
        verify(findChild(symbol, "flagText").visible)
        symbol.bundled = true
        compare(symbol.drawn, true)
    }
}
