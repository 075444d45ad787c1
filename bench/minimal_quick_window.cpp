// The baseline of bench/cpu_share.sh: a minimal Qt Quick window of the attitude page's size that
// turns one rectangle on a 33 ms timer, the rate at which the attitude page repaints.
//   minimal_quick_window      (runs until it is killed)
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QtDebug>

#include <memory>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.2\n"
                      "import QtQuick.Window 2.2\n"
                      "Window { width: 360; height: 480; visible: true; color: \"blue\"\n"
                      "  Rectangle { id: r; anchors.centerIn: parent; width: 200; height: 200\n"
                      "              color: \"white\" }\n"
                      "  Timer { interval: 33; running: true; repeat: true\n"
                      "          onTriggered: r.rotation = (r.rotation + 1) % 360 }\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    if (!window) {
        qWarning("%s", qPrintable(component.errorString()));
        return 1;
    }
    return app.exec();
}
