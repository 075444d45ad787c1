// Start-up pieces of the application: the path rule of the main window, the one AHRS singleton for
// every engine, the window format, and quit() from QML closing the window.
#include "ahrsdata.h"
#include "application.h"
#include "gdl90base.h"
#include "globals.h"
#include "qtquick2applicationviewer.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtTest>

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void adjustPathRule_data();
    void adjustPathRule();
    void singletonIsShared();
    void quitClosesWindow();
    void pagesFollowWindow();
    void titleAndIcon();
};

void StartupTest::initTestCase() {
    RegisterQmlTypes();
    pGDL = new CGDL90(0);
}

void StartupTest::adjustPathRule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    const QString dir = QCoreApplication::applicationDirPath();
    QTest::newRow("relative") << "main.qml" << dir + "/../Resources/main.qml";
    QTest::newRow("relative folder") << "qml/VextralMoro/main.qml"
                                     << dir + "/../Resources/qml/VextralMoro/main.qml";
    QTest::newRow("absolute") << "/opt/pages/main.qml"
                              << "/opt/pages/main.qml";
}

void StartupTest::adjustPathRule() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(adjustPath(path), expected);
}

// Two engines that name AHRS get the same object, made once.
void StartupTest::singletonIsShared() {
    QVERIFY(pAHRS == nullptr);
    const QByteArray qml = "import QtQuick 2.2\nimport AHRSData 1.0\n"
                           "QtObject { property var ahrs: AHRS }\n";
    QObject* seen[2] = {nullptr, nullptr};
    for (QObject*& s : seen) {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        s = root->property("ahrs").value<QObject*>();
    }
    QVERIFY(seen[0] != nullptr);
    QCOMPARE(seen[0], seen[1]);
    QCOMPARE(seen[0], static_cast<QObject*>(pAHRS));
}

// quit() from the QML engine closes the main window.
void StartupTest::quitClosesWindow() {
    QtQuick2ApplicationViewer viewer;
    QCOMPARE(viewer.resizeMode(), QQuickView::SizeRootObjectToView);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QMetaObject::invokeMethod(viewer.engine(), "quit", Qt::DirectConnection);
    QTRY_VERIFY(!viewer.isVisible());
}

// The main page comes from the compiled-in resources, and the attitude item follows the window.
void StartupTest::pagesFollowWindow() {
    QtQuick2ApplicationViewer viewer;
    viewer.setSource(QUrl(QStringLiteral("qrc:qml/VextralMoro/main.qml")));
    QCOMPARE(viewer.status(), QQuickView::Ready);
    viewer.resize(360, 480);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QQuickItem* attitude = nullptr;
    QTRY_VERIFY((attitude = viewer.rootObject()->findChild<QQuickItem*>("renderer")) != nullptr);
    QTRY_COMPARE(attitude->width(), 360.0);
    viewer.resize(480, 640);
    QTRY_COMPARE(attitude->width(), 480.0);
    QTRY_COMPARE(viewer.rootObject()->height(), 640.0);
}

// The window says whose it is, and the icon comes in every size the desktop asks for.
void StartupTest::titleAndIcon() {
    QtQuick2ApplicationViewer viewer;
    QCOMPARE(viewer.title(), QString("VextralMoro"));
    const QIcon icon = ApplicationIcon();
    for (int size : {16, 32, 48, 256}) {
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        const QImage image = icon.pixmap(size, size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // Drawn artwork, not an empty square.
        QVERIFY(image.pixelColor(size / 2, size / 2).alpha() > 0);
    }
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
