// The main window's content: the page stack, which starts on the attitude page.
import QtQuick 2.2
import QtQuick.Controls 1.0
import QtQuick.Dialogs 1.1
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

        // The page's own Back button, when it shows one that can be pressed.
        function backButton(item) {
            if (!item || !item.visible)
                return null
            if (item.objectName === "backButton")
                return item.enabled ? item : null
            for (var i = 0; i < item.children.length; ++i) {
                var found = backButton(item.children[i])
                if (found)
                    return found
            }
            return null
        }
    }

    // Set once the pilot has chosen to close during an upgrade; the window then closes.
    property bool closeConfirmed: false

    // The window calls this when it is asked to close while an upgrade runs.
    function confirmClose() {
        iCloseConfirm.open()
    }

    MessageDialog {
        id: iCloseConfirm
        objectName: "closeDuringUpgradeDialog"
        visible: false
        title: "Upgrade"
        text: "An upgrade is running. Closing now leaves the unit in its boot image until the next upgrade."
        standardButtons: StandardButton.Close | StandardButton.Cancel
        onRejected: {
            if (clickedButton === StandardButton.Close) {
                closeConfirmed = true
                Qt.quit()
            }
        }
    }

    // What Escape does (the window calls it): the page's own Back, on pages that have one.
    function goBack() {
        if (mainStack.busy || mainStack.depth < 2)
            return
        var back = mainStack.backButton(mainStack.currentItem)
        if (back)
            back.clicked()
    }
}
