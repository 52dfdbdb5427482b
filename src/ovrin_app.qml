import QtQuick
import Brivane

// The program's one window: frameless (each screen's WindowBar is its title
// bar), of a fixed size.
Window {
    id: window
    required property OvrinApp app

    title: app.title
    flags: Qt.Window | Qt.FramelessWindowHint
    width: 340
    height: 600
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: true
    color: Theme.scaffoldBackground
    Behavior on color { ColorAnimation { duration: window.app.themeAnimationDuration } }

    // The screens are put here by the application, one at a time.
}
