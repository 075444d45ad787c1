// The first page: the attitude indicator, the adjust panel that slides up from the control bar,
// the control bar, and the line that says when the unit left a command of the panel unanswered.
import QtQuick 2.2
import QtQuick.Controls 1.0
import SceneGraphRendering 1.0
import AHRSData 1.0
import AttitudeGraphics 1.0

Rectangle {
    id: iMainRect
    objectName: "attitudePage"
    width: 360
    height: 480

    Stack.onStatusChanged: {
        if (Stack.status === Stack.Active) {
            renderer.startRender()
            iConfigureButton.enabled = true
        } else if (Stack.status === Stack.Deactivating) {
            iConfigureButton.enabled = false
            renderer.stopRender()
        }
    }

    Rectangle {
        anchors.fill: parent
        antialiasing: true

        Attitude {
            id: renderer
            objectName: "renderer"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: iAdjustRectangle.visible ? iAdjustRectangle.top : iControlBar.top
            Component.onCompleted: AHRS.openPort()
        }

        Rectangle {
            id: iAdjustRectangle
            objectName: "adjustRectangle"
            color: "lightGray"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: iControlBar.top
            height: 0
            visible: false
            // The panels are laid out for the open height; while it grows, only what fits shows.
            clip: true
            onHeightChanged: {
                if (height === 0)
                    visible = false
            }

            StackView {
                id: iAdjustViewStack
                objectName: "adjustViewStack"
                anchors.fill: parent
                initialItem: Qt.resolvedUrl("AdjustLocalPositionPanel.qml")
            }
        }

        // Over the foot of the indicator, just above the panel or the control bar.
        CommandFailureLine {
            objectName: "attitudeFailureLine"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: iAdjustRectangle.visible ? iAdjustRectangle.top : iControlBar.top
        }

        PropertyAnimation {
            id: iAnimateWidthExpand
            target: iAdjustRectangle
            property: "height"
            to: iMainRect.height < 600 ? iConfigureButton.height * 3.1 : iMainRect.height / 5
            duration: 250
        }

        PropertyAnimation {
            id: iAnimateWidthShrink
            target: iAdjustRectangle
            property: "height"
            to: 0
            duration: 250
        }

        Rectangle {
            id: iControlBar
            objectName: "controlBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: iConfigureButton.height + 5

            Row {
                id: iControlRow
                objectName: "controlRow"
                anchors.centerIn: parent
                spacing: iConfigureButton.width / 20
                // At their natural widths the buttons may not fit the page (four of them with
                // the debug controls): then all narrow by one factor, their labels with them.
                readonly property real naturalWidth: {
                    var width = 0
                    var shown = 0
                    for (var i = 0; i < children.length; ++i) {
                        if (children[i].visible) {
                            width += children[i].implicitWidth
                            ++shown
                        }
                    }
                    return width + Math.max(shown - 1, 0) * iConfigureButton.implicitWidth / 20
                }
                readonly property real squeeze: Math.min(1, (iControlBar.width - 4) / naturalWidth)

                Button {
                    id: iConfigureButton
                    objectName: "configureButton"
                    text: qsTr("Configure")
                    width: implicitWidth * iControlRow.squeeze
                    style: TouchButtonStyle {}
                    enabled: AHRS.alive
                    onClicked: mainStack.push(Qt.resolvedUrl("ConfigPage.qml"))
                }
                Button {
                    objectName: "alignButton"
                    text: qsTr("Align")
                    width: implicitWidth * iControlRow.squeeze
                    style: TouchButtonStyle {}
                    onClicked: {
                        if (iAdjustRectangle.visible) {
                            iAnimateWidthShrink.start()
                        } else {
                            iAdjustRectangle.visible = true
                            iAnimateWidthExpand.start()
                        }
                    }
                }
                Button {
                    objectName: "calibrateButton"
                    text: qsTr("Calibrate")
                    width: implicitWidth * iControlRow.squeeze
                    style: TouchButtonStyle {}
                    visible: AHRS.isDebug
                    onClicked: mainStack.push(Qt.resolvedUrl("CalibratePage.qml"))
                }
                Button {
                    objectName: "infoButton"
                    text: qsTr("Info")
                    width: implicitWidth * iControlRow.squeeze
                    style: TouchButtonStyle {}
                    onClicked: mainStack.push(Qt.resolvedUrl("InfoPage.qml"))
                }
            }
        }
    }
}
