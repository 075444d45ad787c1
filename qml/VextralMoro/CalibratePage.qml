// The calibration page (debug builds): the unit's raw sensor readings, and bias values to send
// to it and store in its EEPROM. A button whose command waits for the unit shows it dimmed; the
// notice line says when the unit left a command unanswered.
import QtQuick 2.2
import QtQuick.Controls 1.0
import QtQuick.Dialogs 1.1
import QtQuick.Layouts 1.1
import SceneGraphRendering 1.0
import AHRSData 1.0

Rectangle {
    id: iCalibratePage
    objectName: "calibratePage"
    width: 360
    height: 480

    // Sends the bias in a field, or says why it does not: an empty field or one that is not a
    // whole number sends nothing, so the unit keeps the value that the placeholder shows, and a
    // value beyond the 16 bits the unit keeps is refused.
    function sendBias(field, name, send) {
        var text = field.text.trim()
        if (text === "") {
            inputNotice = name + ": nothing sent, the unit keeps " + field.placeholderText
            return
        }
        if (!/^[+-]?[0-9]+$/.test(text)) {
            inputNotice = name + ": \"" + text + "\" is not a whole number, nothing sent"
            return
        }
        var value = parseInt(text, 10)
        if (value < -32768 || value > 32767) {
            inputNotice = name + ": " + text + " is outside -32768 to 32767, nothing sent"
            return
        }
        inputNotice = ""
        send(value)
    }
    // Why the last field sent nothing; empty once one sends.
    property string inputNotice: ""

    ColumnLayout {
        spacing: 2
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
                objectName: "accelXBiasField"
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.accelXBias
            }
            Button {
                objectName: "accelXBiasUpdate"
                text: "Update"
                property bool waiting: !!AHRS.waitingCommands.accelXBias
                opacity: waiting ? 0.4 : 1
                onClicked: sendBias(iAccelXBias, "x", AHRS.setAccelXBias)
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
                objectName: "accelYBiasField"
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.accelYBias
            }
            Button {
                objectName: "accelYBiasUpdate"
                text: "Update"
                property bool waiting: !!AHRS.waitingCommands.accelYBias
                opacity: waiting ? 0.4 : 1
                onClicked: sendBias(iAccelYBias, "y", AHRS.setAccelYBias)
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
                objectName: "accelZBiasField"
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.accelZBias
            }
            Button {
                objectName: "accelZBiasUpdate"
                text: "Update"
                property bool waiting: !!AHRS.waitingCommands.accelZBias
                opacity: waiting ? 0.4 : 1
                onClicked: sendBias(iAccelZBias, "z", AHRS.setAccelZBias)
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
                objectName: "gyroXBiasField"
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.gyroXBias
            }
            Button {
                objectName: "gyroXBiasUpdate"
                text: "Update"
                property bool waiting: !!AHRS.waitingCommands.gyroXBias
                opacity: waiting ? 0.4 : 1
                onClicked: sendBias(iGyroXBias, "gx", AHRS.setGyroXBias)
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
                objectName: "gyroYBiasField"
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.gyroYBias
            }
            Button {
                objectName: "gyroYBiasUpdate"
                text: "Update"
                property bool waiting: !!AHRS.waitingCommands.gyroYBias
                opacity: waiting ? 0.4 : 1
                onClicked: sendBias(iGyroYBias, "gy", AHRS.setGyroYBias)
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
                objectName: "gyroZBiasField"
                inputMethodHints: Qt.ImhDigitsOnly
                placeholderText: AHRS.gyroZBias
            }
            Button {
                objectName: "gyroZBiasUpdate"
                text: "Update"
                property bool waiting: !!AHRS.waitingCommands.gyroZBias
                opacity: waiting ? 0.4 : 1
                onClicked: sendBias(iGyroZBias, "gz", AHRS.setGyroZBias)
            }
        }

        Button {
            objectName: "saveEepromButton"
            text: "Save to eeprom"
            property bool waiting: !!AHRS.waitingCommands.save
            opacity: waiting ? 0.4 : 1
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
            style: TouchButtonStyle {}
            onClicked: mainStack.pop()
        }
        Text {
            id: iNotice
            objectName: "calibrationNotice"
            width: parent.width - iBackButton.width - parent.spacing
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.WordWrap
            font.pointSize: 11
            color: "darkred"
            text: [AHRS.commandFailure, iCalibratePage.inputNotice].filter(function (line) {
                return line !== ""
            }).join("\n")
        }
    }
}
