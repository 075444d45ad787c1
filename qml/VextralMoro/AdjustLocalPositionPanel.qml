// The adjust panel's first page, "Caging control": zero the displayed attitude locally, clear
// or keep that zero, and (in debug builds) go on to the fine alignment.
import QtQuick 2.2
import QtQuick.Controls 1.0
import SceneGraphRendering 1.0
import AHRSData 1.0

Item {
    id: iLocalPanel
    objectName: "cagingPanel"
    width: 100
    height: 100

    readonly property int rowHeight: Math.trunc((iAdjustRectangle.height - iCaption.height) / 3)
    // The centre column: ZERO ROLL's natural width, but in a narrow window no more than 40% of
    // it, so that the side buttons keep room for their whole words.
    readonly property real centreWidth: Math.min(iZeroRollButton.implicitWidth, width * 0.4)

    Stack.onStatusChanged: {
        if (Stack.status === Stack.Active)
            iTuneButton.enabled = true
        else if (Stack.status === Stack.Deactivating)
            iTuneButton.enabled = false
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
            text: qsTr("Caging control")
            font.pointSize: 15
        }
    }

    Item {
        id: iRow1
        objectName: "cagingRow1"
        anchors.top: iCaption.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iLocalPanel.rowHeight
        Button {
            objectName: "zeroPitchButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: iLocalPanel.centreWidth
            height: parent.height
            text: "ZERO PITCH"
            style: TouchButtonStyle {}
            onClicked: AHRS.localZeroPitch()
        }
    }

    Item {
        id: iRow2
        anchors.top: iRow1.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iLocalPanel.rowHeight
        Button {
            id: iZeroButton
            objectName: "zeroButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: iLocalPanel.centreWidth
            height: parent.height
            text: "ZERO"
            style: TouchButtonStyle {}
            onClicked: AHRS.localZeroAttitude()
        }
        Button {
            id: iTuneButton
            objectName: "tuneButton"
            anchors.left: iZeroButton.right
            anchors.right: parent.right
            height: parent.height
            text: "TUNE"
            style: TouchButtonStyle {}
            visible: AHRS.isDebug
            onClicked: {
                enabled = false
                iAdjustViewStack.push(Qt.resolvedUrl("AdjustPositionPanel.qml"))
            }
        }
    }

    Item {
        id: iRow3
        anchors.top: iRow2.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iLocalPanel.rowHeight
        Button {
            objectName: "clearButton"
            anchors.left: parent.left
            anchors.right: iZeroRollButton.left
            height: parent.height
            text: "CLEAR"
            style: TouchButtonStyle {}
            onClicked: AHRS.clearLocalZero()
        }
        Button {
            id: iZeroRollButton
            objectName: "zeroRollButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: iLocalPanel.centreWidth
            height: parent.height
            text: "ZERO ROLL"
            style: TouchButtonStyle {}
            onClicked: AHRS.localZeroRoll()
        }
        Button {
            objectName: "saveLocalButton"
            anchors.left: iZeroRollButton.right
            anchors.right: parent.right
            height: parent.height
            text: "SAVE"
            style: TouchButtonStyle {}
            onClicked: {
                AHRS.saveLocal()
                iAnimateWidthShrink.start()
            }
        }
    }
}
