// The information page: the application's version and the unit's firmware version.
import QtQuick 2.2
import QtQuick.Controls 1.0
import QtQuick.Dialogs 1.1
import QtQuick.Layouts 1.1
import SceneGraphRendering 1.0
import AHRSData 1.0

Rectangle {
    id: iInfoPage
    objectName: "infoPage"
    width: 360
    height: 480
    color: "lightgray"

    ColumnLayout {
        id: iTexts
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: iVersionText.height + iFirmwareText.height
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            height: iVersionText.height
            color: "lightgray"
            Text {
                id: iVersionText
                objectName: "versionText"
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "Version: 1.0"
            }
        }
        Rectangle {
            Layout.fillWidth: true
            height: iFirmwareText.height
            color: "lightgray"
            Text {
                id: iFirmwareText
                objectName: "firmwareText"
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "AHRS Firmware: " + AHRS.firmwareVersion
            }
        }
    }

    // What the receiver hears: the link, the traffic and the weather pages.
    Row {
        id: iPagesRow
        anchors.top: iTexts.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: parent.width / 40
        // In a narrow window all three narrow by one factor, their labels with them.
        readonly property real squeeze: {
            var width = 0
            for (var i = 0; i < children.length; ++i)
                width += children[i].implicitWidth
            var room = iInfoPage.width - 4 - 2 * spacing
            return width > 0 ? Math.min(1, room / width) : 1
        }
        Button {
            objectName: "linkButton"
            width: implicitWidth * iPagesRow.squeeze
            text: qsTr("Link")
            style: TouchButtonStyle {}
            onClicked: mainStack.push(Qt.resolvedUrl("LinkPage.qml"))
        }
        Button {
            objectName: "trafficButton"
            width: implicitWidth * iPagesRow.squeeze
            text: qsTr("Traffic")
            style: TouchButtonStyle {}
            onClicked: mainStack.push(Qt.resolvedUrl("TrafficPage.qml"))
        }
        Button {
            objectName: "weatherButton"
            width: implicitWidth * iPagesRow.squeeze
            text: qsTr("Weather")
            style: TouchButtonStyle {}
            onClicked: mainStack.push(Qt.resolvedUrl("WeatherPage.qml"))
        }
    }

    Rectangle {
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
