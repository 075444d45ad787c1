// The touch buttons' style, shared by the pages and the adjust panels: a label sized from its
// text at full size, whose text shrinks to fit when the button is given less room. A button
// whose command waits for the unit (its own property waiting) shows its label dimmed with a
// small mark in its corner.
import QtQuick 2.2
import QtQuick.Controls.Styles 1.0

ButtonStyle {
    label: Item {
        id: iLabelBox
        readonly property bool waiting: control.waiting === true
        implicitWidth: iNaturalLabel.implicitWidth * 1.2
        implicitHeight: iNaturalLabel.implicitHeight * 1.2
        Text {
            id: iNaturalLabel
            visible: false
            text: control.text
            font: iLabel.font
            renderType: Text.NativeRendering
        }
        Text {
            id: iLabel
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            fontSizeMode: Text.Fit
            minimumPointSize: 6
            text: control.text
            font.pointSize: 20
            renderType: Text.NativeRendering
            opacity: iLabelBox.waiting ? 0.35 : 1
        }
        // Still, not animated: a waiting command costs no frames.
        Rectangle {
            visible: iLabelBox.waiting
            width: Math.max(6, Math.min(iLabelBox.width, iLabelBox.height) * 0.25)
            height: width
            radius: width / 2
            color: "#1f5fbf"
            anchors.right: parent.right
            anchors.top: parent.top
        }
    }
}
