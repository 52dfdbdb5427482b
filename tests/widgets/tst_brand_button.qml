import QtQuick
import QtTest
import Brivane

TestCase {
    id: testCase
    name: "BrandButton"
    width: 300
    height: 160
    visible: true
    when: windowShown

    BrandButton {
        id: button
        x: 40
        y: 50
        width: 220
        height: 46
        label: "登录"
        icon: "login"
        fontSize: 17
    }
    SignalSpy {
        id: taps
        target: button
        signalName: "tapped"
    }

    function showsIdle() {
        compare(findChild(button, "caption").visible, true)
        compare(findChild(button, "spinner").visible, false)
        compare(button.opacity, 1.0)
    }

    function test_loadingComesAndGoes() {
        taps.clear()
        showsIdle()
        mouseMove(button); mouseClick(button)
        compare(taps.count, 1)

        // Loading at once: spinner only, dimmed, taps ignored.
        button.loading = true
        compare(findChild(button, "caption").visible, false)
        compare(findChild(button, "spinner").visible, true)
        compare(button.opacity, 0.6)
        mouseMove(button); mouseClick(button)
        mouseClick(button, 5, 5)
        compare(taps.count, 1)

        // And back: caption, icon, full opacity and taps.
        button.loading = false
        showsIdle()
        mouseMove(button); mouseClick(button)
        compare(taps.count, 2)
    }

    function test_captionAndAccessibleName() {
        compare(button.Accessible.name, "登录")
        compare(button.Accessible.role, Accessible.Button)
    }

    function test_filledWithBrandGradient() {
        button.loading = false
        var image = grabImage(button)
        var left = image.pixel(20, 23)
        var right = image.pixel(button.width - 20, 23)
        // Indigo at the left end, cyan at the right.
        verify(left.b > 0.85 && left.g < 0.5, "left " + left)
        verify(right.g > 0.75 && right.r < 0.3, "right " + right)
    }
}
