import QtQuick 2.2
import QtQuick.Controls 1.0

Rectangle {
    width: 360
    height: 480
}
