// The main window's content: the page stack, which starts on the attitude page.
import QtQuick 2.2
import QtQuick.Controls 1.0
import SceneGraphRendering 1.0

Rectangle {
    width: 320
    height: 480

    StackView {
        id: mainStack
        objectName: "mainStack"
        // Fill the window so that every page follows its size.
        anchors.fill: parent
        initialItem: Qt.resolvedUrl("qrc:/qml/VextralMoro/AttitudePage.qml")
    }
}
