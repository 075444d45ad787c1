// The line a page shows when the unit left one of its commands unanswered; it goes at the next
// command or after 5 s (the singleton's commandFailure).
import QtQuick 2.2
import AHRSData 1.0

Rectangle {
    visible: AHRS.commandFailure !== ""
    height: visible ? iFailureText.implicitHeight + 8 : 0
    color: "#b3261e"
    Text {
        id: iFailureText
        objectName: "commandFailureText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 4
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.WordWrap
        color: "white"
        font.pointSize: 14
        text: AHRS.commandFailure
    }
}
