// The weather page: the NEXRAD picture on a map around the own aircraft with a degree grid,
// coastlines, borders and the TFR and airspace overlays, pannable and zoomable; below or
// beside it the latest METAR, TAF, PIREP and winds of each station, newest first, and the
// active special-use airspace. A tap on a report shows its whole text.
import QtQuick 2.2
import QtQuick.Controls 1.0
import ReceiverPages 1.0

Rectangle {
    id: iWeatherPage
    objectName: "weatherPage"
    width: 360
    height: 480
    color: "#101418"
    focus: true

    readonly property bool wide: width > height
    readonly property real usableHeight: height - iBar.height

    Keys.onEscapePressed: {
        if (iFullText.visible)
            iFullText.visible = false
        else
            mainStack.pop()
    }
    Keys.onPressed: {
        if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
            iMap.zoom(1.5, iMap.width / 2, iMap.height / 2)
            event.accepted = true
        } else if (event.key === Qt.Key_Minus) {
            iMap.zoom(1 / 1.5, iMap.width / 2, iMap.height / 2)
            event.accepted = true
        }
    }
    Stack.onStatusChanged: {
        if (Stack.status === Stack.Active)
            iWeatherPage.forceActiveFocus()
    }

    WeatherView {
        id: iMap
        objectName: "weatherView"
        running: true
        x: 0
        y: 0
        width: wide ? Math.min(usableHeight * 1.2, parent.width * 0.62) : parent.width
        height: wide ? usableHeight : Math.round(usableHeight * 0.55)
        MouseArea {
            anchors.fill: parent
            property real lastX: 0
            property real lastY: 0
            onPressed: {
                lastX = mouse.x
                lastY = mouse.y
            }
            onPositionChanged: {
                iMap.pan(mouse.x - lastX, mouse.y - lastY)
                lastX = mouse.x
                lastY = mouse.y
            }
            onDoubleClicked: iMap.zoom(2, mouse.x, mouse.y)
            onWheel: iMap.zoom(wheel.angleDelta.y > 0 ? 1.25 : 0.8, wheel.x, wheel.y)
        }
        Column {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 4
            spacing: 4
            Repeater {
                model: [{"name": "zoomInButton", "label": "+", "factor": 1.5},
                        {"name": "zoomOutButton", "label": "\u2212", "factor": 1 / 1.5}]
                Rectangle {
                    objectName: modelData.name
                    width: 34
                    height: 34
                    radius: 4
                    color: "#c0ffffff"
                    Text {
                        anchors.centerIn: parent
                        font.pixelSize: 24
                        text: modelData.label
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: iMap.zoom(modelData.factor, iMap.width / 2, iMap.height / 2)
                    }
                }
            }
        }
        Text {
            objectName: "fisbStatus"
            visible: text !== ""
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 8
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#ffd060"
            style: Text.Outline
            styleColor: "black"
            font.pixelSize: 17
            font.bold: true
            text: iMap.fisbStatus
        }
    }

    ListView {
        id: iTexts
        objectName: "textList"
        clip: true
        x: wide ? iMap.width + 4 : 4
        y: wide ? 0 : iMap.height + 2
        width: parent.width - x - 4
        height: usableHeight - y
        model: iMap.texts
        spacing: 2
        header: Text {
            color: "#90a0b8"
            font.pixelSize: 12
            text: iTexts.count === 0 ? "No text reports yet"
                                     : iTexts.count + " reports, newest first"
        }
        delegate: Rectangle {
            width: iTexts.width
            height: iLine.height + 4
            color: index % 2 ? "#1a2230" : "#202a3a"
            Text {
                id: iLine
                x: 3
                y: 2
                width: parent.width - 6
                color: modelData.kind === "SUA" ? "#ffaa28" : "white"
                font.pixelSize: 13
                elide: Text.ElideRight
                text: modelData.kind + " " + modelData.station + "  " + modelData.received
                      + "  " + modelData.text.replace(/\s+/g, " ")
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    iFullTextBody.text = modelData.kind + " " + modelData.station + "\n\n"
                                         + modelData.text
                    iFullText.visible = true
                }
            }
        }
    }

    // The whole text of the report tapped; a tap closes it.
    Rectangle {
        id: iFullText
        objectName: "fullText"
        visible: false
        anchors.fill: parent
        anchors.bottomMargin: iBar.height
        color: "#f0f0f0"
        Flickable {
            anchors.fill: parent
            anchors.margins: 8
            contentHeight: iFullTextBody.height
            clip: true
            Text {
                id: iFullTextBody
                objectName: "fullTextBody"
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.family: "monospace"
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: iFullText.visible = false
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
            onClicked: {
                if (iFullText.visible)
                    iFullText.visible = false
                else
                    mainStack.pop()
            }
        }
        Button {
            objectName: "recentreButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: "Centre"
            style: TouchButtonStyle {}
            onClicked: iMap.recentre()
        }
    }
}
