// The link page: why the attitude indicator shows what it shows, the unit's address, the
// receiver's counters and rates, GPS and AHRS state and the command counters, once a second.
import QtQuick 2.2
import QtQuick.Controls 1.0
import ReceiverPages 1.0

Rectangle {
    id: iLinkPage
    objectName: "linkPage"
    width: 360
    height: 480
    color: "lightgray"
    focus: true

    Keys.onEscapePressed: mainStack.pop()
    Stack.onStatusChanged: {
        if (Stack.status === Stack.Active)
            iLinkPage.forceActiveFocus()
    }

    LinkStatus {
        id: iStatus
        running: true
    }

    Rectangle {
        id: iSentenceBox
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: iSentence.height + 12
        color: iStatus.sentence === "Attitude live" ? "#2e7d32" : "#c62828"
        Text {
            id: iSentence
            objectName: "linkSentence"
            anchors.verticalCenter: parent.verticalCenter
            x: 6
            width: parent.width - 12
            wrapMode: Text.WordWrap
            font.pointSize: 16
            font.bold: true
            color: "white"
            text: iStatus.sentence
        }
    }

    Flickable {
        anchors.top: iSentenceBox.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: iBar.top
        contentHeight: iLines.height
        clip: true
        Column {
            id: iLines
            x: 6
            width: parent.width - 12
            spacing: 4
            Text {
                objectName: "unitLine"
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 13
                font.bold: true
                text: iStatus.unitLine
            }
            Repeater {
                model: iStatus.details
                Text {
                    width: iLines.width
                    wrapMode: Text.WordWrap
                    font.pointSize: 11
                    text: modelData
                }
            }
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
    }
}
