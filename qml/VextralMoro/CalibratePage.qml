// The calibration page (debug builds): the unit's raw sensor readings, and bias values to send
// to it and store in its EEPROM.
import QtQuick 2.2
import QtQuick.Controls 1.0
import QtQuick.Controls.Styles 1.0
import QtQuick.Dialogs 1.1
import QtQuick.Layouts 1.1
import SceneGraphRendering 1.0
import AHRSData 1.0

Rectangle {
    id: iCalibratePage
    objectName: "calibratePage"
    width: 360
    height: 480

    Component {
        id: touchStyle
        ButtonStyle {
            label: Item {
                implicitWidth: iLabel.implicitWidth * 1.2
                implicitHeight: iLabel.implicitHeight * 1.2
                Text {
                    id: iLabel
                    anchors.centerIn: parent
                    text: control.text
                    font.pointSize: 20
                    renderType: Text.NativeRendering
                }
            }
        }
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: iControlRow.top

        Rectangle {
            Layout.fillWidth: true
            height: iAccelXText.height
            color: "lightgray"
            Text {
                id: iAccelXText
                objectName: "accelXText"
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "x: " + AHRS.accelX + " (" + (AHRS.accelXav - 4096).toFixed(1) + ")"
            }
        }
        Row {
            TextField {
                id: iAccelXBias
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.accelXBias
            }
            Button {
                text: "Update"
                onClicked: AHRS.setAccelXBias(parseInt(iAccelXBias.text))
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: iAccelYText.height
            color: "lightgray"
            Text {
                id: iAccelYText
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "y: " + AHRS.accelY + " (" + (AHRS.accelYav - 4096).toFixed(1) + ")"
            }
        }
        Row {
            TextField {
                id: iAccelYBias
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.accelYBias
            }
            Button {
                text: "Update"
                onClicked: AHRS.setAccelYBias(parseInt(iAccelYBias.text))
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: iAccelZText.height
            color: "lightgray"
            Text {
                id: iAccelZText
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "z: " + AHRS.accelZ + " (" + (AHRS.accelZav - 4096).toFixed(1) + ")"
            }
        }
        Row {
            TextField {
                id: iAccelZBias
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.accelZBias
            }
            Button {
                text: "Update"
                onClicked: AHRS.setAccelZBias(parseInt(iAccelZBias.text))
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: iGyroXText.height
            color: "lightgray"
            Text {
                id: iGyroXText
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "gx:" + AHRS.gyroX
            }
        }
        Row {
            TextField {
                id: iGyroXBias
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.gyroXBias
            }
            Button {
                text: "Update"
                onClicked: AHRS.setGyroXBias(parseInt(iGyroXBias.text))
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: iGyroYText.height
            color: "lightgray"
            Text {
                id: iGyroYText
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "gy:" + AHRS.gyroY
            }
        }
        Row {
            TextField {
                id: iGyroYBias
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.gyroYBias
            }
            Button {
                text: "Update"
                onClicked: AHRS.setGyroYBias(parseInt(iGyroYBias.text))
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: iGyroZText.height
            color: "lightgray"
            Text {
                id: iGyroZText
                width: parent.width
                wrapMode: Text.WordWrap
                font.pointSize: 20
                text: "gz:" + AHRS.gyroZ
            }
        }
        Row {
            TextField {
                id: iGyroZBias
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.gyroZBias
            }
            Button {
                text: "Update"
                onClicked: AHRS.setGyroZBias(parseInt(iGyroZBias.text))
            }
        }

        Button {
            text: "Save to eeprom"
            onClicked: AHRS.saveEEPROM()
        }
    }

    Row {
        id: iControlRow
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: iBackButton.height + 5
        spacing: iCalibratePage.width / 40

        Button {
            id: iBackButton
            objectName: "backButton"
            text: qsTr("Back")
            style: touchStyle
            onClicked: mainStack.pop()
        }
    }
}
