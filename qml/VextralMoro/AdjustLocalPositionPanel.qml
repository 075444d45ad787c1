import QtQuick 2.2

Item {
    width: 100
    height: 100
}
