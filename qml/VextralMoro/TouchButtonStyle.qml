// The touch buttons' style, shared by the pages and the adjust panels: a label sized from its
// text at full size, whose text shrinks to fit when the button is given less room.
import QtQuick 2.2
import QtQuick.Controls.Styles 1.0

ButtonStyle {
    label: Item {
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
        }
    }
}
