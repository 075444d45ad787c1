// The firmware upgrade page (debug builds): starts the upgrade as it opens, shows its progress,
// and offers to quit once it has finished or failed. There is no way back.
import QtQuick 2.2
import QtQuick.Controls 1.0
import QtQuick.Controls.Styles 1.0
import QtQuick.Dialogs 1.1
import SceneGraphRendering 1.0
import AHRSData 1.0

Rectangle {
    id: iFirmwarePage
    objectName: "firmwarePage"
    width: 360
    height: 480
    color: "lightGray"

    Component.onCompleted: AHRS.sendFirmware(":/firmware/Test1.hex")

    Component {
        id: touchStyle
        ButtonStyle {
            panel: Item {
                implicitWidth: iLabel.implicitWidth * 1.2
                implicitHeight: iLabel.implicitHeight * 1.2
                BorderImage {
                    anchors.fill: parent
                    anchors.margins: control.pressed ? -4 : 0
                    source: control.pressed ? "qrc:/images/button_pressed.png"
                                            : "qrc:/images/button_default.png"
                    border.left: 8
                    border.right: 8
                    border.top: 8
                    border.bottom: 8
                    antialiasing: true
                }
                Text {
                    id: iLabel
                    anchors.centerIn: parent
                    text: control.text
                    color: "black"
                    font.pointSize: 27
                    renderType: Text.NativeRendering
                }
            }
        }
    }

    Text {
        objectName: "upgradeStatus"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pointSize: 20
        visible: !AHRS.flashFailed
        textFormat: Text.RichText
        text: AHRS.flashRestartUnconfirmed
              ? "Firmware written, but the unit did not confirm its restart: <b>power-cycle it</b>."
              : AHRS.flashCompleted ? "Done!" : "Updating. <b>Do not interrupt!!!</b>"
    }

    Text {
        objectName: "upgradeFailure"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        wrapMode: Text.WordWrap
        font.pointSize: 20
        visible: AHRS.flashFailed
        text: "Upgrade failed, please make sure WiFi is connected to Vextral and unit is nearby"
    }

    Text {
        objectName: "progressText"
        anchors.bottom: iProgress.top
        anchors.horizontalCenter: parent.horizontalCenter
        text: (AHRS.flashProgress * 100).toFixed(1) + "% completed"
    }

    ProgressBar {
        id: iProgress
        objectName: "progressBar"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        minimumValue: 0
        maximumValue: 100
        value: Number((AHRS.flashProgress * 100).toFixed(0))
    }

    Button {
        objectName: "quitButton"
        anchors.top: iProgress.bottom
        // Twice its height below the bar, or less where the window is too short for that.
        anchors.topMargin: Math.max(0, Math.min(height * 2,
                                                parent.height - iProgress.y - iProgress.height - height))
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Quit App"
        style: touchStyle
        visible: AHRS.flashFailed || AHRS.flashCompleted
        onClicked: Qt.quit()
    }
}
