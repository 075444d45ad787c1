import QtQuick 2.2
import QtQuick.Controls 1.0
import QtQuick.Controls.Styles 1.0
import SceneGraphRendering 1.0
import AHRSData 1.0
import AttitudeGraphics 1.0

Rectangle {
    id: iMainRect
    width: 360
    height: 480

    Rectangle {
        anchors.fill: parent
        antialiasing: true

        Attitude {
            id: renderer
            objectName: "renderer"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            Component.onCompleted: AHRS.openPort()
        }
    }
}
