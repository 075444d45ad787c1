import QtQuick 2.2
import QtQuick.Controls 1.0
import SceneGraphRendering 1.0

Rectangle {
    width: 320
    height: 480

    StackView {
        id: mainStack
        // Fill the window so that every page follows its size.
        anchors.fill: parent
        initialItem: Qt.resolvedUrl("qrc:/qml/VextralMoro/AttitudePage.qml")
    }
}
