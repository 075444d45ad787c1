// The adjust panel's second page, "Fine alignment": turn the unit's own orientation by single
// degrees, show how far the unit has acknowledged being turned (and say so when a step asked for
// was not confirmed), and store it in the unit. The button whose command waits for the unit
// shows it; SAVE closes the panel once the unit has confirmed the save.
import QtQuick 2.2
import QtQuick.Controls 1.0
import SceneGraphRendering 1.0
import AHRSData 1.0

Item {
    id: iAlignPanel
    objectName: "alignmentPanel"
    width: 100
    height: 62

    readonly property int rowHeight: Math.trunc((iAdjustRectangle.height - iCaption.height) / 3)
    // The centre column: DOWN's natural width, at most 40% of a narrow window.
    readonly property real centreWidth: Math.min(iDownButton.implicitWidth, width * 0.4)
    // The step button tapped last: it shows the steps waiting for the unit.
    property string stepButton: ""
    readonly property bool stepWaiting: !!AHRS.waitingCommands.alignment
    // SAVE was tapped and its command has not been answered yet.
    property bool awaitingSave: false

    function step(button, roll, pitch) {
        stepButton = button
        AHRS.adjustAngle(roll, pitch)
    }

    Connections {
        target: AHRS
        function onCommandAnswered(kind, acknowledged) {
            if (kind !== "save" || !iAlignPanel.awaitingSave || AHRS.waitingCommands.save)
                return
            iAlignPanel.awaitingSave = false
            if (acknowledged)
                iAnimateWidthShrink.start()
        }
    }

    Rectangle {
        id: iCaption
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: iCaptionText.height
        color: "transparent"
        Text {
            id: iCaptionText
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Fine alignment")
            font.pointSize: 15
        }
    }

    Item {
        id: iRow1
        anchors.top: iCaption.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iAlignPanel.rowHeight
        Rectangle {
            id: iReadout
            objectName: "adjustmentReadout"
            anchors.left: parent.left
            anchors.right: iUpButton.left
            height: parent.height
            color: "lightgray"
            // With the note, three lines share the row.
            readonly property real lineHeight: height / (iUnconfirmed.visible ? 3 : 2)
            Column {
                anchors.verticalCenter: parent.verticalCenter
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    objectName: "acknowledgedPitch"
                    anchors.horizontalCenter: parent.horizontalCenter
                    font.pixelSize: Math.max(8, Math.min(14, iReadout.lineHeight * 0.8))
                    text: "Pitch: " + AHRS.acknowledgedPitch.toFixed(2)
                }
                Text {
                    objectName: "acknowledgedRoll"
                    anchors.horizontalCenter: parent.horizontalCenter
                    font.pixelSize: Math.max(8, Math.min(14, iReadout.lineHeight * 0.8))
                    text: "Roll: " + AHRS.acknowledgedRoll.toFixed(2)
                }
                Text {
                    id: iUnconfirmed
                    objectName: "alignmentUnconfirmed"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: AHRS.adjustmentUnconfirmed
                    font.pixelSize: Math.max(8, Math.min(14, iReadout.lineHeight * 0.8))
                    color: "darkred"
                    text: "Change not confirmed"
                }
            }
        }
        Button {
            id: iUpButton
            anchors.horizontalCenter: parent.horizontalCenter
            width: iAlignPanel.centreWidth
            height: parent.height
            objectName: "upButton"
            text: "UP"
            property bool waiting: iAlignPanel.stepWaiting && iAlignPanel.stepButton === text
            style: TouchButtonStyle {}
            onClicked: iAlignPanel.step(text, 0, +1.0)
        }
    }

    Item {
        id: iRow2
        anchors.top: iRow1.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iAlignPanel.rowHeight
        Button {
            anchors.left: parent.left
            anchors.right: iZeroButton.left
            height: parent.height
            objectName: "leftButton"
            text: "LEFT"
            property bool waiting: iAlignPanel.stepWaiting && iAlignPanel.stepButton === text
            style: TouchButtonStyle {}
            onClicked: iAlignPanel.step(text, -1.0, 0)
        }
        Button {
            id: iZeroButton
            anchors.horizontalCenter: parent.horizontalCenter
            width: iAlignPanel.centreWidth
            height: parent.height
            objectName: "alignZeroButton"
            text: "ZERO"
            property bool waiting: iAlignPanel.stepWaiting && iAlignPanel.stepButton === text
            style: TouchButtonStyle {}
            onClicked: {
                iAlignPanel.stepButton = text
                AHRS.zeroAngle()
            }
        }
        Button {
            anchors.left: iZeroButton.right
            anchors.right: parent.right
            height: parent.height
            objectName: "rightButton"
            text: "RIGHT"
            property bool waiting: iAlignPanel.stepWaiting && iAlignPanel.stepButton === text
            style: TouchButtonStyle {}
            onClicked: iAlignPanel.step(text, 1.0, 0)
        }
    }

    Item {
        id: iRow3
        anchors.top: iRow2.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iAlignPanel.rowHeight
        Button {
            anchors.left: parent.left
            anchors.right: iDownButton.left
            height: parent.height
            objectName: "cagingButton"
            text: "CAGING"
            style: TouchButtonStyle {}
            onClicked: iAdjustViewStack.pop()
        }
        Button {
            id: iDownButton
            anchors.horizontalCenter: parent.horizontalCenter
            width: iAlignPanel.centreWidth
            height: parent.height
            objectName: "downButton"
            text: "DOWN"
            property bool waiting: iAlignPanel.stepWaiting && iAlignPanel.stepButton === text
            style: TouchButtonStyle {}
            onClicked: iAlignPanel.step(text, 0, -1.0)
        }
        Button {
            anchors.left: iDownButton.right
            anchors.right: parent.right
            height: parent.height
            objectName: "alignSaveButton"
            text: "SAVE"
            property bool waiting: !!AHRS.waitingCommands.save
            style: TouchButtonStyle {}
            onClicked: {
                iAlignPanel.awaitingSave = true
                AHRS.saveEEPROM()
                // Nothing went out (the channel is closed): nothing to wait for.
                if (!AHRS.waitingCommands.save) {
                    iAlignPanel.awaitingSave = false
                    iAnimateWidthShrink.start()
                }
            }
        }
    }
}
