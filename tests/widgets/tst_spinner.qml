import QtQuick
import QtTest
import Brivane

// The ring turns while it can be seen, and stops in a window that is hidden
// (closed to the tray) or minimised, or when it is itself hidden.
TestCase {
    id: testCase
    name: "Spinner"
    width: 100
    height: 100
    visible: true
    when: windowShown

    Spinner {
        id: spinner
        x: 38
        y: 38
    }

    function test_turnsOnlyWhileSeen() {
        const window = testCase.Window.window
        verify(window !== null)
        tryCompare(spinner, "turning", true)
        const angle = spinner.rotation
        tryVerify(() => spinner.rotation !== angle)

        window.hide()
        tryCompare(spinner, "turning", false)
        window.show()
        tryCompare(spinner, "turning", true)
        window.showMinimized()
        tryCompare(spinner, "turning", false)
        window.showNormal()
        tryCompare(spinner, "turning", true)

        spinner.visible = false
        compare(spinner.turning, false)
        spinner.visible = true
        compare(spinner.turning, true)
    }
}
