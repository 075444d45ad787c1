// The configuration page: how the unit lies and which way it faces in the aircraft, which input
// takes the 1090 MHz traffic, and (in debug builds) the entry to the firmware upgrade. The list
// marks the orientation the unit acknowledged; a confirmed choice waits on its row for the unit
// and returns to the attitude page once the unit takes it, or stays with the failure line.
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

    // The orientation confirmed last has not been answered yet.
    property bool awaitingOrientation: false

    Connections {
        target: AHRS
        function onCommandAnswered(kind, acknowledged) {
            if (kind !== "orientation" || !iConfigPage.awaitingOrientation
                    || AHRS.waitingCommands.orientation)
                return
            iConfigPage.awaitingOrientation = false
            if (acknowledged && iConfigPage.Stack.status === Stack.Active)
                mainStack.pop()
        }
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
        // The orientation the unit acknowledged; none before the first.
        currentIndex: AHRS.acknowledgedOrientation
        highlight: Rectangle {
            // The list's width also after the window is resized.
            width: iOrientationList.width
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
            id: iRow
            objectName: "orientationRow" + index
            // This row's orientation was confirmed and waits for the unit.
            readonly property bool waiting: iConfigPage.awaitingOrientation
                && messageConfirm.dlgOrientation === index && !!AHRS.waitingCommands.orientation
            width: iOrientationList.width
            height: iAirplane.height
            // Lets the highlight of the acknowledged row show through.
            color: ListView.isCurrentItem ? "transparent" : "lightgray"
            border.color: "black"
            Image {
                id: iAirplane
                opacity: iRow.waiting ? 0.35 : 1
                source: "qrc:/images/Transport-Airplane-icon.png"
                // Drawn nose to the right; turned so that the nose points up.
                rotation: -90
                height: iConfigPage.height / 4
                fillMode: Image.PreserveAspectFit
                x: parent.width / 4 - width / 2
            }
            Image {
                source: "qrc:/images/one_axis.png"
                opacity: iRow.waiting ? 0.35 : 1
                rotation: arrowRotation
                height: iConfigPage.height / 4 - 4
                fillMode: Image.PreserveAspectFit
                anchors.top: parent.top
                anchors.topMargin: 1
                x: parent.width * 3 / 4 - width / 2
            }
            Text {
                objectName: "orientationWaiting" + index
                anchors.centerIn: parent
                visible: iRow.waiting
                font.pointSize: 14
                text: "Waiting for the unit"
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

    CommandFailureLine {
        objectName: "configFailureLine"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: iControlArea.top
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
                property bool waiting: !!AHRS.waitingCommands.input1090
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
            iConfigPage.awaitingOrientation = true
            AHRS.setOrientation(dlgOrientation)
            // Nothing went out (no gravity axis, or the channel is closed): nothing to wait for.
            if (!AHRS.waitingCommands.orientation) {
                iConfigPage.awaitingOrientation = false
                mainStack.pop()
            }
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
