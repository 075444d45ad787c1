// The traffic page: a north-up plan view around the own aircraft with range rings, and the
// targets sorted by distance; without an own position the list alone, by address.
import QtQuick 2.2
import QtQuick.Controls 1.0
import ReceiverPages 1.0

Rectangle {
    id: iTrafficPage
    objectName: "trafficPage"
    width: 360
    height: 480
    color: "#101828"
    focus: true

    readonly property bool wide: width > height
    readonly property real usableHeight: height - iBar.height

    Keys.onEscapePressed: mainStack.pop()
    Keys.onPressed: {
        if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
            iPlan.zoomOut()
            event.accepted = true
        } else if (event.key === Qt.Key_Minus) {
            iPlan.zoomIn()
            event.accepted = true
        }
    }
    Stack.onStatusChanged: {
        if (Stack.status === Stack.Active)
            iTrafficPage.forceActiveFocus()
    }

    TrafficView {
        id: iPlan
        objectName: "trafficView"
        running: true
        visible: ownshipKnown
        x: 0
        y: 0
        width: wide ? Math.min(usableHeight, parent.width * 0.6)
                    : parent.width
        height: wide ? usableHeight : Math.min(parent.width, usableHeight * 0.62)
        MouseArea {
            anchors.fill: parent
            onClicked: iPlan.nextRange()
        }
        Text {
            objectName: "rangeText"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 4
            color: "white"
            font.pixelSize: 13
            text: iPlan.rangeNm + " NM"
        }
    }

    Text {
        id: iNoOwnship
        objectName: "noOwnshipText"
        visible: !iPlan.ownshipKnown
        x: 6
        y: 6
        width: parent.width - 12
        wrapMode: Text.WordWrap
        color: "#ffd060"
        font.pixelSize: 15
        text: "No ownship position: the unit reports no GPS position, so targets are listed by "
              + "address without distance or bearing"
    }

    ListView {
        id: iList
        objectName: "trafficList"
        clip: true
        x: iPlan.visible && wide ? iPlan.width + 4 : 4
        y: iPlan.visible ? (wide ? 0 : iPlan.height + 2) : iNoOwnship.height + 12
        width: parent.width - x - 4
        height: usableHeight - y
        model: iPlan.rows
        header: Text {
            color: "#90a0b8"
            font.pixelSize: 12
            text: iPlan.targetCount > iList.count
                  ? "the " + iList.count + " nearest of " + iPlan.targetCount + " targets"
                  : iList.count + (iList.count === 1 ? " target" : " targets")
        }
        delegate: Text {
            width: iList.width
            color: modelData.colour
            opacity: modelData.stale ? 0.45 : 1.0
            font.pixelSize: 13
            font.family: "monospace"
            elide: Text.ElideRight
            text: modelData.name + "  " + modelData.distance + " " + modelData.bearing + "  "
                  + modelData.altitude + "  " + modelData.speed + "  " + modelData.age
        }
    }

    Rectangle {
        id: iBar
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iBackButton.height + 5
        color: "white"
        Button {
            id: iBackButton
            objectName: "backButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Back")
            style: TouchButtonStyle {}
            onClicked: mainStack.pop()
        }
        Button {
            objectName: "rangeOutButton"
            anchors.right: iRangeIn.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            visible: iPlan.ownshipKnown
            text: "+"
            style: TouchButtonStyle {}
            onClicked: iPlan.zoomOut()
        }
        Button {
            id: iRangeIn
            objectName: "rangeInButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            visible: iPlan.ownshipKnown
            text: "\u2212"
            style: TouchButtonStyle {}
            onClicked: iPlan.zoomIn()
        }
    }
}
