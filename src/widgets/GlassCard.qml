import QtQuick

// A frosted panel around grouped controls: white at 6 % on whatever lies
// below, a 1-pixel white line at 12 %, corners of radius 20. The children
// sit inside `padding` on every side.
Rectangle {
    id: root
    property real padding: 16
    default property alias content: inner.data

    implicitWidth: inner.childrenRect.width + 2 * padding
    implicitHeight: inner.childrenRect.height + 2 * padding
    radius: 20
    color: Qt.rgba(1, 1, 1, 0.06)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.12)

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: root.padding
    }
}
