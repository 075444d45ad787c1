// The QML pages in a real window: the control bar, the adjust panel, the configuration page's
// orientation hint, 1090 button and confirmation dialog, the navigation between pages and the
// firmware page's progress, driven by datagrams framed as the unit frames them.

// The application runs on a QGuiApplication, as does this test; with the widgets module's macro
// set (the application links it) QtTest's input helpers would take it for a QApplication.
#undef QT_WIDGETS_LIB

#include "ahrsdata.h"
#include "application.h"
#include "flashupgrade.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "globals.h"
#include "qtquick2applicationviewer.h"
#include "simmessages.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "quickitems.h"

#include <cmath>
#include <memory>

namespace {
// Visible buttons under root, in item order, by their text.
void CollectButtonTexts(QQuickItem* root, QStringList& out) {
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->property("isDefault").isValid() && child->property("text").isValid())
            out << child->property("text").toString();
        else
            CollectButtonTexts(child, out);
    }
}
} // namespace

class TestPages : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;
    std::unique_ptr<QtQuick2ApplicationViewer> viewer;

    // The unit's messages, framed and fed to the de-framer, then decoded.
    void Feed(const sim::Bytes& message) {
        std::vector<uint8_t> frame = sim::frameMessage(message);
        pGDL->ParseBuffer(frame.data(), int(frame.size()));
        while (pGDL->QueuedMessageCount() > 0)
            QVERIFY(pGDL->ProcessMessageStep(0));
    }
    void FeedStatus(int16_t ax, int16_t ay, int16_t az) {
        sim::UnitStatusFields status;
        status.accel = {ax, ay, az};
        Feed(sim::buildUnitStatus(status));
    }
    void FeedAhrsStatus(uint8_t selected1090, uint8_t firmware = 12) {
        sim::AhrsStatusFields s;
        s.selected1090Input = selected1090;
        s.firmwareVersion = firmware;
        Feed(sim::buildAhrsStatus(s));
    }
    void FeedAttitude() {
        sim::AttitudeFields a;
        a.roll = 50;
        a.heading = 900;
        Feed(sim::buildAttitudeSentence(a));
    }

    void Open(int width, int height) {
        viewer = std::make_unique<QtQuick2ApplicationViewer>();
        viewer->setSource(QUrl(QStringLiteral("qrc:qml/VextralMoro/main.qml")));
        QVERIFY2(viewer->status() == QQuickView::Ready,
                 qPrintable(viewer->errors().isEmpty() ? QString()
                                                       : viewer->errors().first().toString()));
        viewer->resize(width, height);
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
        QTRY_VERIFY(Item("attitudePage"));
        QTRY_COMPARE(Item("attitudePage")->height(), double(height));
    }

    QQuickItem* Item(const QString& name) { return FindItem(viewer->rootObject(), name); }
    QObject* Stack() { return Item("mainStack"); }
    QString CurrentPage() {
        auto* current = Stack()->property("currentItem").value<QQuickItem*>();
        return current ? current->objectName() : QString();
    }
    bool StackIdle() { return !Stack()->property("busy").toBool(); }

    void Click(QQuickItem* item, QPointF at = QPointF(-1, -1)) {
        QVERIFY(item);
        QVERIFY(item->isVisible());
        if (at.x() < 0)
            at = QPointF(item->width() / 2, item->height() / 2);
        QTest::mouseClick(viewer.get(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(at).toPoint());
    }
    void ClickAndWaitFor(const QString& button, const QString& page) {
        QTRY_VERIFY(StackIdle());
        Click(Item(button));
        QTRY_COMPARE(CurrentPage(), page);
        QTRY_VERIFY(StackIdle());
    }
    QString Text(const QString& name) { return Item(name)->property("text").toString(); }

    // Runs a line of QML script on an object, in the context of the page that declares it.
    void Evaluate(QObject* object, const QString& script) {
        QQmlExpression expression(qmlContext(object), object, script);
        expression.evaluate();
        QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
    }

    // The page's own upgrade has ended; its flags are set back for the next check.
    void WaitForUpgradeEnd() {
        QTRY_VERIFY_WITH_TIMEOUT(!flashThread && pAHRS->flashCompleted, 20000);
        QVERIFY(pAHRS->flashFailed);
        QVERIFY(Item("upgradeFailure")->isVisible());
        QVERIFY(!Item("upgradeStatus")->isVisible());
        QVERIFY(Item("quitButton")->isVisible());
        pAHRS->flashProgress = 0;
        pAHRS->flashCompleted = false;
        pAHRS->flashFailed = false;
        emit pAHRS->flashProgressChanged();
        emit pAHRS->flashCompletedChanged();
        emit pAHRS->flashFailedChanged();
    }

private slots:
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        RegisterQmlTypes();
        pGDL = new CGDL90(0);
        // The firmware page starts a real upgrade; no unit answers here, and its pauses pass at
        // once, so it fails within seconds.
        SetFlashSleep([](unsigned long) {});
    }

    void cleanup() {
        if (QTest::currentTestFailed() && viewer) {
            const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/app";
            QDir().mkpath(dir);
            QString name = QTest::currentTestFunction();
            if (QTest::currentDataTag())
                name +=
                    "_" + QString(QTest::currentDataTag()).replace(QRegExp("[^A-Za-z0-9.-]"), "_");
            viewer->grabWindow().save(dir + "/" + name + ".png");
        }
        viewer.reset();
    }

    void controlBarWithoutDebug() {
        Open(360, 480);
        QVERIFY(!pAHRS->isDebug());
        QStringList texts;
        CollectButtonTexts(Item("controlRow"), texts);
        QCOMPARE(texts, (QStringList{"Configure", "Align", "Info"}));
        // Configure is enabled on every activation, with or without data.
        QVERIFY(Item("configureButton")->isEnabled());
        // The indicator fills the page above the bar.
        QQuickItem* renderer = Item("renderer");
        QCOMPARE(renderer->y(), 0.0);
        QCOMPARE(renderer->width(), 360.0);
        QCOMPARE(renderer->height() + Item("controlBar")->height(), 480.0);
    }

    void adjustPanel_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("byButton"); // panel height from the Configure button, else 1/5
        QTest::newRow("480 high") << 480 << true;
        QTest::newRow("599 high") << 599 << true;
        QTest::newRow("800 high") << 800 << false;
    }
    void adjustPanel() {
        QFETCH(int, height);
        QFETCH(bool, byButton);
        Open(360, height);
        QQuickItem* panel = Item("adjustRectangle");
        QVERIFY(!panel->isVisible());
        const double expected = byButton ? Item("configureButton")->height() * 3.1 : height / 5.0;
        if (!byButton)
            QCOMPARE(expected, 160.0);

        Click(Item("alignButton"));
        QVERIFY(panel->isVisible());
        QTRY_VERIFY(std::fabs(panel->height() - expected) < 1e-6);
        QCOMPARE(panel->y() + panel->height(), Item("controlBar")->y());
        // The indicator now ends at the panel.
        QCOMPARE(Item("renderer")->height(), panel->y());
        // The caging panel: no TUNE without debug, three rows sharing the height below the caption.
        QQuickItem* row = Item("cagingRow1");
        QVERIFY(row);
        QCOMPARE(row->height(), std::trunc((expected - row->y()) / 3));
        QVERIFY(!Item("tuneButton")->isVisible());
        QVERIFY(Item("zeroRollButton")->isVisible());

        Click(Item("alignButton"));
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(panel->height(), 0.0);
        QCOMPARE(Item("renderer")->height() + Item("controlBar")->height(), double(height));
    }

    void saveClosesThePanelAndKeepsTheZero() {
        Open(360, 480);
        FeedAttitude();
        Click(Item("alignButton"));
        QQuickItem* panel = Item("adjustRectangle");
        QTRY_VERIFY(panel->height() > 100);
        Click(Item("zeroButton"));
        QCOMPARE(pAHRS->localRoll.load(), 5.0f);
        Click(Item("saveLocalButton"));
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(QSettings("Vextral", "MoroConfig").value("attitude/localRoll").toFloat(), 5.0f);
        pAHRS->clearLocalZero();
    }

    void orientationHint_data() {
        QTest::addColumn<bool>("alive");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("z");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no data") << false << 0 << 0 << 4096 << "No data from AHRS";
        QTest::newRow("Z -2500 before X 2500")
            << true << 2500 << 0 << -2500 << "Label is DOWN. Choose where X axis points to";
        QTest::newRow("Z 2500") << true << 0 << 0 << 2500
                                << "Label is UP. Choose where X axis points to";
        QTest::newRow("Z 2001") << true << 0 << 0 << 2001
                                << "Label is UP. Choose where X axis points to";
        QTest::newRow("Z -2000 exactly, X 2500")
            << true << 2500 << 0 << -2000 << "Antennas UP. Choose where Y axis points to";
        QTest::newRow("X -2500") << true << -2500 << 0 << 0
                                 << "Antennas DOWN. Choose where Y axis points to";
        QTest::newRow("Y 2500") << true << 0 << 2500 << 0
                                << "Left side UP. Choose where X axis points to";
        QTest::newRow("Y -2500") << true << 0 << -2500 << 0
                                 << "Right side UP. Choose where X axis points to";
        QTest::newRow("Z -2000 exactly alone")
            << true << 0 << 0 << -2000 << "Unable to determine unit orientation";
        QTest::newRow("all 2000") << true << 2000 << 2000 << 2000
                                  << "Unable to determine unit orientation";
    }
    void orientationHint() {
        QFETCH(bool, alive);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, z);
        QFETCH(QString, hint);
        Open(360, 480);
        FeedStatus(int16_t(x), int16_t(y), int16_t(z));
        FeedAttitude();
        if (!alive)
            Feed(sim::buildNoAttitudeSentence());
        QCOMPARE(pAHRS->isAlive(), alive);

        ClickAndWaitFor("configureButton", "configPage");
        QCOMPARE(Text("orientationHint"), hint);

        // Read once per visit, not live.
        FeedStatus(0, 0, 0);
        FeedAttitude();
        QCOMPARE(Text("orientationHint"), hint);
    }

    void antennaButton_data() {
        QTest::addColumn<int>("selected"); // -1: no AHRS status yet
        QTest::addColumn<QString>("label");
        QTest::newRow("no data yet") << -1 << "No data yet";
        QTest::newRow("1090 input") << 0 << "1090 on 1090";
        QTest::newRow("978 input") << 1 << "1090 on 978";
    }
    void antennaButton() {
        QFETCH(int, selected);
        QFETCH(QString, label);
        pGDL->deviceInfoValid = false;
        Open(360, 480);
        ClickAndWaitFor("configureButton", "configPage");
        QCOMPARE(Text("antennaButton"), QString("No data yet"));
        if (selected >= 0)
            FeedAhrsStatus(uint8_t(selected));
        // The label follows the unit's report as it arrives with the next AHRS update.
        FeedAttitude();
        QTRY_COMPARE(Text("antennaButton"), label);
        // The click asks the unit to switch; the label changes only when the unit reports it.
        Click(Item("antennaButton"));
        QCOMPARE(Text("antennaButton"), label);
        QCOMPARE(CurrentPage(), QString("configPage"));
        QVERIFY(!Item("firmwareButton")->isVisible());
    }

    void orientationDialog() {
        Open(360, 480);
        FeedStatus(0, 0, 4096);
        FeedAttitude();
        ClickAndWaitFor("configureButton", "configPage");
        QObject* dialog = Item("configPage")->findChild<QObject*>("orientationDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->property("visible").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Orientation"));

        // Declining keeps the page.
        QQuickItem* row1 = Item("orientationRow1");
        Click(row1, QPointF(row1->width() / 2, 10));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("text").toString(),
                 QString("Please confirm changing unit orinentation 1"));
        Evaluate(dialog, "click(StandardButton.Cancel)");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(CurrentPage(), QString("configPage"));

        // Confirming row 2 returns to the attitude page.
        QQuickItem* row2 = Item("orientationRow2");
        Click(row2, QPointF(row2->width() / 2, 10));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("dlgOrientation").toInt(), 2);
        QVERIFY(dialog->property("text").toString().endsWith("2"));
        Evaluate(dialog, "click(StandardButton.Ok)");
        QTRY_COMPARE(CurrentPage(), QString("attitudePage"));
    }

    // The upgrade entry is hidden without debug; its dialog still works as it would with it.
    void upgradeDialog() {
        Open(360, 480);
        ClickAndWaitFor("configureButton", "configPage");
        QQuickItem* page = Item("configPage");
        QQuickItem* upgrade = Item("firmwareButton");
        QObject* dialog = page->findChild<QObject*>("upgradeDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->property("visible").toBool());

        Evaluate(page, "iFirmwareButton.clicked()");
        QVERIFY(!upgrade->isEnabled());
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Update"));
        QCOMPARE(dialog->property("text").toString(),
                 QString("Are you sure you want to update your Vextral?"));
        Evaluate(dialog, "click(StandardButton.No)");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(upgrade->isEnabled());
        QCOMPARE(CurrentPage(), QString("configPage"));

        Evaluate(page, "iFirmwareButton.clicked()");
        QTRY_VERIFY(dialog->property("visible").toBool());
        pGDL->deviceInfoValid = false; // no unit: the page's upgrade ends at once
        Evaluate(dialog, "click(StandardButton.Yes)");
        QTRY_COMPARE(CurrentPage(), QString("firmwarePage"));
        QVERIFY(!upgrade->isEnabled());
        // The firmware page offers no way back.
        QVERIFY(!FindItem(Stack()->property("currentItem").value<QQuickItem*>(), "backButton"));
        // Without a unit the upgrade ends failed, and the page offers to quit.
        WaitForUpgradeEnd();
    }

    // The fine-alignment panel (debug only) goes on from TUNE and back with CAGING.
    void fineAlignmentPanel() {
        Open(360, 480);
        Click(Item("alignButton"));
        QTRY_VERIFY(Item("adjustRectangle")->height() > 100);
        QQuickItem* caging = Item("cagingPanel");
        QQuickItem* tune = Item("tuneButton");
        QVERIFY(tune->isEnabled());
        Evaluate(caging, "iTuneButton.clicked()");
        QVERIFY(!tune->isEnabled());
        QTRY_VERIFY(Item("alignmentPanel") && Item("alignmentPanel")->isVisible());
        QTRY_VERIFY(!Item("adjustViewStack")->property("busy").toBool());
        QQuickItem* readout = Item("adjustmentReadout");
        QStringList texts;
        for (QQuickItem* column : readout->childItems())
            for (QQuickItem* text : column->childItems())
                texts << text->property("text").toString();
        QCOMPARE(texts, (QStringList{"Pitch: 0.00", "Roll: 0.00"}));
        pAHRS->adjustmentPitch = 1.5f;
        emit pAHRS->adjustmentPitchChanged();
        QCOMPARE(readout->childItems().first()->childItems().first()->property("text").toString(),
                 QString("Pitch: 1.50"));
        pAHRS->adjustmentPitch = 0;

        Evaluate(Item("alignmentPanel"), "iAdjustViewStack.pop()");
        QTRY_VERIFY(!Item("adjustViewStack")->property("busy").toBool());
        QTRY_VERIFY(tune->isEnabled());
        QVERIFY(caging->isVisible());
    }

    // Pages no control leads to without debug still load cleanly.
    void servicePagesLoad_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("page");
        QTest::newRow("calibration") << "qrc:/qml/VextralMoro/CalibratePage.qml"
                                     << "calibratePage";
        QTest::newRow("firmware") << "qrc:/qml/VextralMoro/Firmware.qml"
                                  << "firmwarePage";
    }
    void servicePagesLoad() {
        QFETCH(QString, url);
        QFETCH(QString, page);
        Open(360, 480);
        static QStringList warnings;
        warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type >= QtWarningMsg)
                    warnings << message;
            });
        const bool pushed =
            QMetaObject::invokeMethod(Stack(), "push", Q_ARG(QVariant, QVariant(url)));
        const bool shown =
            QTest::qWaitFor([this, page] { return CurrentPage() == page && StackIdle(); });
        qInstallMessageHandler(previous);
        QVERIFY(shown);
        QVERIFY(pushed);
        QCOMPARE(CurrentPage(), page);
        QCOMPARE(warnings, QStringList());
    }

    void calibrationReadings() {
        Open(360, 480);
        FeedStatus(4196, 0, 0);
        FeedAttitude();
        QVERIFY(QMetaObject::invokeMethod(
            Stack(), "push",
            Q_ARG(QVariant, QVariant(QString("qrc:/qml/VextralMoro/CalibratePage.qml")))));
        QTRY_COMPARE(CurrentPage(), QString("calibratePage"));
        QTRY_VERIFY(StackIdle());
        // The smoothed reading, less 4096, to one decimal.
        const float average = pAHRS->accelXav;
        QCOMPARE(Text("accelXText"),
                 QString("x: 4196 (%1)").arg(QString::number(average - 4096, 'f', 1)));
        Click(Item("backButton"));
        QTRY_COMPARE(CurrentPage(), QString("attitudePage"));
    }

    void navigation_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("page");
        QTest::newRow("Configure") << "configureButton"
                                   << "configPage";
        QTest::newRow("Info") << "infoButton"
                              << "infoPage";
    }
    void navigation() {
        QFETCH(QString, button);
        QFETCH(QString, page);
        Open(360, 480);
        ClickAndWaitFor(button, page);
        QCOMPARE(Stack()->property("depth").toInt(), 2);
        // The attitude page's Configure is off while it is not the page shown.
        QVERIFY(!Item("configureButton")->isEnabled());
        QQuickItem* current = Stack()->property("currentItem").value<QQuickItem*>();
        QCOMPARE(current->height(), 480.0);
        Click(FindItem(current, "backButton"));
        QTRY_COMPARE(CurrentPage(), QString("attitudePage"));
        QTRY_VERIFY(StackIdle());
        QVERIFY(Item("configureButton")->isEnabled());
        QCOMPARE(Stack()->property("depth").toInt(), 1);
    }

    void infoPageShowsFirmwareVersion() {
        Open(360, 480);
        FeedAhrsStatus(0, 7);
        ClickAndWaitFor("infoButton", "infoPage");
        QCOMPARE(Text("versionText"), QString("Version: 1.0"));
        QCOMPARE(Text("firmwareText"), QString("AHRS Firmware: 7"));
    }

    void firmwarePage() {
        Open(360, 480);
        pGDL->deviceInfoValid = false;
        QVERIFY(QMetaObject::invokeMethod(
            Stack(), "push",
            Q_ARG(QVariant, QVariant(QString("qrc:/qml/VextralMoro/Firmware.qml")))));
        QTRY_COMPARE(CurrentPage(), QString("firmwarePage"));
        WaitForUpgradeEnd();
        QVERIFY(Item("upgradeStatus")->isVisible());
        QVERIFY(!Item("upgradeFailure")->isVisible());
        QVERIFY(!Item("quitButton")->isVisible());
        QVERIFY(Text("upgradeStatus").contains("<b>Do not interrupt!!!</b>"));

        pAHRS->flashProgress = 0.4257f;
        emit pAHRS->flashProgressChanged();
        QCOMPARE(Text("progressText"), QString("42.6% completed"));
        QCOMPARE(Item("progressBar")->property("value").toDouble(), 43.0);

        pAHRS->flashCompleted = true;
        emit pAHRS->flashCompletedChanged();
        QCOMPARE(Text("upgradeStatus"), QString("Done!"));
        QVERIFY(Item("quitButton")->isVisible());

        pAHRS->flashFailed = true;
        emit pAHRS->flashFailedChanged();
        QVERIFY(!Item("upgradeStatus")->isVisible());
        QVERIFY(Item("upgradeFailure")->isVisible());
        QVERIFY(Text("upgradeFailure").startsWith("Upgrade failed"));

        pAHRS->flashProgress = 0;
        pAHRS->flashCompleted = false;
        pAHRS->flashFailed = false;
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pages.moc"
