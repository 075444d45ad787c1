// The configuration page: how the unit lies and which way it faces in the aircraft, which input
// takes the 1090 MHz traffic, and (in debug builds) the entry to the firmware upgrade.
import QtQuick 2.2
import QtQuick.Controls 1.0
import QtQuick.Dialogs 1.1
import SceneGraphRendering 1.0
import AHRSData 1.0

Rectangle {
    id: iConfigPage
    objectName: "configPage"
    width: 360
    height: 480

    // What the unit's accelerometer says about how it lies, read once per visit.
    function orientationHint() {
        if (!AHRS.alive)
            return "No data from AHRS"
        if (AHRS.accelZ < -2000)
            return "Label is DOWN. Choose where X axis points to"
        if (AHRS.accelZ > 2000)
            return "Label is UP. Choose where X axis points to"
        if (AHRS.accelX > 2000)
            return "Antennas UP. Choose where Y axis points to"
        if (AHRS.accelX < -2000)
            return "Antennas DOWN. Choose where Y axis points to"
        if (AHRS.accelY > 2000)
            return "Left side UP. Choose where X axis points to"
        if (AHRS.accelY < -2000)
            return "Right side UP. Choose where X axis points to"
        return "Unable to determine unit orientation"
    }

    Stack.onStatusChanged: {
        if (Stack.status === Stack.Active)
            iDescription.text = orientationHint()
    }

    Rectangle {
        id: iDescriptionBox
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: iDescription.height
        color: "lightgray"
        Text {
            id: iDescription
            objectName: "orientationHint"
            anchors.left: parent.left
            anchors.right: parent.right
            wrapMode: Text.WordWrap
            font.pointSize: 20
            text: ""
        }
    }

    Rectangle {
        id: iHeader
        anchors.top: iDescriptionBox.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: Math.max(iAirplaneHeader.height, iMarkerHeader.height)
        color: "#808080"
        Text {
            id: iAirplaneHeader
            x: parent.width / 4 - width / 2
            text: "Airplane"
            font.pointSize: 20
            renderType: Text.NativeRendering
        }
        Text {
            id: iMarkerHeader
            x: parent.width * 3 / 4 - width / 2
            text: "Axis marker"
            font.pointSize: 20
            renderType: Text.NativeRendering
        }
    }

    ListView {
        id: iOrientationList
        objectName: "orientationList"
        orientation: ListView.Vertical
        anchors.top: iHeader.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: iControlArea.top
        anchors.bottomMargin: iBackButton.width / 40
        clip: true
        spacing: 5
        currentIndex: 0
        highlight: Rectangle {
            color: "lightsteelblue"
            radius: 5
        }
        model: ListModel {
            ListElement { arrowRotation: 0 }
            ListElement { arrowRotation: -90 }
            ListElement { arrowRotation: 90 }
            ListElement { arrowRotation: 180 }
        }
        delegate: Rectangle {
            objectName: "orientationRow" + index
            width: iOrientationList.width
            height: iAirplane.height
            color: "lightgray"
            border.color: "black"
            Image {
                id: iAirplane
                source: "qrc:/images/Transport-Airplane-icon.png"
                // Drawn nose to the right; turned so that the nose points up.
                rotation: -90
                height: iConfigPage.height / 4
                fillMode: Image.PreserveAspectFit
                x: parent.width / 4 - width / 2
            }
            Image {
                source: "qrc:/images/one_axis.png"
                rotation: arrowRotation
                height: iConfigPage.height / 4 - 4
                fillMode: Image.PreserveAspectFit
                anchors.top: parent.top
                anchors.topMargin: 1
                x: parent.width * 3 / 4 - width / 2
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    messageConfirm.dlgOrientation = index
                    messageConfirm.open()
                }
            }
        }
    }

    Item {
        id: iControlArea
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iBackButton.height + 5

        Row {
            id: iControlRow
            anchors.centerIn: parent
            spacing: iConfigPage.width / 40
            // Narrows every button by one factor when their natural widths do not fit the page
            // (three of them with the debug controls); the labels shrink with them.
            readonly property real squeeze: {
                var width = 0
                var shown = 0
                for (var i = 0; i < children.length; ++i) {
                    if (children[i].visible) {
                        width += children[i].implicitWidth
                        ++shown
                    }
                }
                var room = iControlArea.width - 4 - Math.max(shown - 1, 0) * spacing
                return width > 0 ? Math.min(1, room / width) : 1
            }

            Button {
                id: iBackButton
                width: implicitWidth * iControlRow.squeeze
                objectName: "backButton"
                text: qsTr("Back")
                style: TouchButtonStyle {}
                onClicked: mainStack.pop()
            }
            Button {
                id: iAntennaButton
                width: implicitWidth * iControlRow.squeeze
                objectName: "antennaButton"
                style: TouchButtonStyle {}
                text: AHRS.selected1090Input === 0 ? "1090 on 1090"
                    : AHRS.selected1090Input === 1 ? "1090 on 978" : "No data yet"
                onClicked: {
                    if (AHRS.selected1090Input === 0)
                        AHRS.setSelected1090Input(1)
                    else if (AHRS.selected1090Input === 1)
                        AHRS.setSelected1090Input(0)
                }
            }
            Button {
                id: iFirmwareButton
                width: implicitWidth * iControlRow.squeeze
                objectName: "firmwareButton"
                text: qsTr("Upgrade")
                style: TouchButtonStyle {}
                visible: AHRS.isDebug
                onClicked: {
                    enabled = false
                    iFirmwareConfirm.open()
                }
            }
        }
    }

    MessageDialog {
        id: messageConfirm
        objectName: "orientationDialog"
        property int dlgOrientation: 0
        visible: false
        title: "Orientation"
        text: "Please confirm changing unit orinentation " + dlgOrientation
        standardButtons: StandardButton.Cancel | StandardButton.Ok
        onAccepted: {
            AHRS.setOrientation(dlgOrientation)
            mainStack.pop()
        }
        onRejected: close()
    }

    MessageDialog {
        id: iFirmwareConfirm
        objectName: "upgradeDialog"
        visible: false
        title: "Update"
        text: "Are you sure you want to update your Vextral?"
        standardButtons: StandardButton.No | StandardButton.Yes
        onYes: mainStack.push(Qt.resolvedUrl("Firmware.qml"))
        onNo: {
            close()
            iFirmwareButton.enabled = true
        }
        onRejected: {
            close()
            iFirmwareButton.enabled = true
        }
    }
}
