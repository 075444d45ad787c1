// The adjust panel's second page, "Fine alignment": turn the unit's own orientation by single
// degrees, show how far it has been turned, and store it in the unit.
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
            objectName: "adjustmentReadout"
            anchors.left: parent.left
            anchors.right: iUpButton.left
            height: parent.height
            color: "lightgray"
            Column {
                anchors.verticalCenter: parent.verticalCenter
                anchors.horizontalCenter: parent.horizontalCenter
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Pitch: " + AHRS.adjustmentPitch.toFixed(2)
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Roll: " + AHRS.adjustmentRoll.toFixed(2)
                }
            }
        }
        Button {
            id: iUpButton
            anchors.horizontalCenter: parent.horizontalCenter
            width: iAlignPanel.centreWidth
            height: parent.height
            text: "UP"
            style: TouchButtonStyle {}
            onClicked: AHRS.adjustAngle(0, +1.0)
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
            text: "LEFT"
            style: TouchButtonStyle {}
            onClicked: AHRS.adjustAngle(-1.0, 0)
        }
        Button {
            id: iZeroButton
            anchors.horizontalCenter: parent.horizontalCenter
            width: iAlignPanel.centreWidth
            height: parent.height
            text: "ZERO"
            style: TouchButtonStyle {}
            onClicked: AHRS.zeroAngle()
        }
        Button {
            anchors.left: iZeroButton.right
            anchors.right: parent.right
            height: parent.height
            text: "RIGHT"
            style: TouchButtonStyle {}
            onClicked: AHRS.adjustAngle(1.0, 0)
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
            text: "CAGING"
            style: TouchButtonStyle {}
            onClicked: iAdjustViewStack.pop()
        }
        Button {
            id: iDownButton
            anchors.horizontalCenter: parent.horizontalCenter
            width: iAlignPanel.centreWidth
            height: parent.height
            text: "DOWN"
            style: TouchButtonStyle {}
            onClicked: AHRS.adjustAngle(0, -1.0)
        }
        Button {
            anchors.left: iDownButton.right
            anchors.right: parent.right
            height: parent.height
            text: "SAVE"
            style: TouchButtonStyle {}
            onClicked: {
                AHRS.saveEEPROM()
                iAnimateWidthShrink.start()
            }
        }
    }
}
