import QtQuick
import Qt.labs.platform as Platform
import Brivane

// The tray icon and its menu, drawn from `tray`; made once the window's
// first frame is shown. A click on the icon shows the window.
Platform.SystemTrayIcon {
    id: icon
    required property TrayState tray

    visible: available
    icon.source: tray.iconSource
    tooltip: tray.toolTip
    onActivated: (reason) => { if (reason !== Platform.SystemTrayIcon.Context) icon.tray.showWindow() }
    Component.onCompleted: tray.available = available

    menu: Platform.Menu {
        Platform.MenuItem {
            visible: icon.tray.toggleVisible
            enabled: icon.tray.toggleEnabled
            text: icon.tray.toggleText
            onTriggered: icon.tray.toggle()
        }
        Platform.MenuItem {
            text: "显示窗口"
            onTriggered: icon.tray.showWindow()
        }
        Platform.MenuItem {
            text: "打开日志文件夹"
            onTriggered: icon.tray.openLogFolder()
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            text: "开机启动"
            checkable: true
            checked: icon.tray.startWithComputer
            onTriggered: icon.tray.toggleStartWithComputer()
        }
        Platform.MenuItem {
            text: "启动后自动连接"
            checkable: true
            checked: icon.tray.connectOnStart
            onTriggered: icon.tray.toggleConnectOnStart()
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            text: "退出"
            onTriggered: icon.tray.quit()
        }
    }

    readonly property Connections notifications: Connections {
        target: icon.tray
        function onNotify(title, message) { icon.showMessage(title, message) }
    }
}
