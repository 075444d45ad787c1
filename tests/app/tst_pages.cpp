// The QML pages in a real window: the control bar, the adjust panel, the configuration page's
// orientation hint, 1090 button and confirmation dialog, the navigation between pages and the
// firmware page's progress, driven by datagrams framed as the unit frames them.

// The application runs on a QGuiApplication, as does this test; with the widgets module's macro
// set (the application links it) QtTest's input helpers would take it for a QApplication.
#undef QT_WIDGETS_LIB

#include "ahrsdata.h"
#include "application.h"
#include "cobs.h"
#include "commandchannel.h"
#include "flashupgrade.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "globals.h"
#include "qtquick2applicationviewer.h"
#include "simmessages.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkDatagram>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "quickitems.h"
#include "tapeclearance.h"
#include "unclaimedport.h"

#include <cmath>
#include <functional>
#include <memory>

namespace {
// The flavour this test is built against: the service build shows the debug controls.
constexpr bool kServiceBuild = VEXTRAL_SERVICE_BUILD != 0;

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
struct UnitCommand {
    int id = -1;
    int sequence = -1;
    QVector<int> args;
};

// The next command frame that reaches the unit's socket, copies of the command with sequence
// number `skip` passed over; it is acknowledged as the unit's AHRS status would.
UnitCommand ReceiveCommand(QUdpSocket& unit, int skip) {
    UnitCommand c;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        while (unit.hasPendingDatagrams()) {
            const QByteArray frame = unit.receiveDatagram().data();
            std::vector<unsigned char> record(size_t(frame.size()) + 1);
            const size_t n = cobs_decode(reinterpret_cast<const unsigned char*>(frame.data()),
                                         size_t(frame.size()), record.data());
            if (n < kCommandHeaderSize || record[2] == skip)
                continue;
            c.id = record[0] | record[1] << 8;
            c.sequence = record[2];
            for (size_t i = kCommandHeaderSize; i + 4 <= n; i += 4)
                c.args << int(uint32_t(record[i]) | uint32_t(record[i + 1]) << 8 |
                              uint32_t(record[i + 2]) << 16 | uint32_t(record[i + 3]) << 24);
            pGDL->ackSequence = uint8_t(c.sequence);
            pGDL->deviceInfoValid = true;
            return c;
        }
        QTest::qWait(5);
    }
    return c;
}

bool IsButton(QQuickItem* item) {
    return item->property("isDefault").isValid() && item->property("text").isValid();
}

// The visible Text under root showing text, or null.
QQuickItem* FindText(QQuickItem* root, const QString& text) {
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->property("contentWidth").isValid() && child->property("text").toString() == text)
            return child;
        if (QQuickItem* found = FindText(child, text))
            return found;
    }
    return nullptr;
}

// Where a Text's glyphs stand, in scene coordinates, from its alignment and content size.
QRectF TextRectInScene(QQuickItem* t) {
    const double w = t->property("contentWidth").toDouble();
    const double h = t->property("contentHeight").toDouble();
    const int hAlign = t->property("horizontalAlignment").toInt();
    const int vAlign = t->property("verticalAlignment").toInt();
    const double x = hAlign == Qt::AlignHCenter ? (t->width() - w) / 2
                     : hAlign == Qt::AlignRight ? t->width() - w
                                                : 0;
    const double y = vAlign == Qt::AlignVCenter  ? (t->height() - h) / 2
                     : vAlign == Qt::AlignBottom ? t->height() - h
                                                 : 0;
    return t->mapRectToScene(QRectF(x, y, w, h));
}

bool Inside(const QRectF& inner, const QRectF& outer) {
    const double slack = 0.5;
    return inner.left() >= outer.left() - slack && inner.right() <= outer.right() + slack &&
           inner.top() >= outer.top() - slack && inner.bottom() <= outer.bottom() + slack;
}

QString Describe(const QRectF& r) {
    return QString("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What is wrong with the visible buttons under root: a label that leaves its button, a button
// that leaves the window or lies over another.
QStringList ButtonFaults(QQuickItem* root, const QRectF& window) {
    QList<QQuickItem*> buttons;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (!child->isVisible() || child->opacity() == 0)
                continue;
            if (IsButton(child))
                buttons << child;
            else
                collect(child);
        }
    };
    collect(root);
    QStringList faults;
    QList<QRectF> taken;
    for (QQuickItem* b : buttons) {
        const QString text = b->property("text").toString();
        const QRectF button = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
        QQuickItem* label = FindText(b, text);
        if (!label) {
            faults << QString("\"%1\": no label").arg(text);
            continue;
        }
        const QRectF glyphs = TextRectInScene(label);
        if (!Inside(glyphs, button))
            faults << QString("\"%1\": text %2 outside its button %3")
                          .arg(text, Describe(glyphs), Describe(button));
        if (!Inside(button, window))
            faults << QString("\"%1\": button %2 outside the window").arg(text, Describe(button));
        for (const QRectF& other : taken) {
            const QRectF overlap = other.intersected(button);
            if (overlap.width() > 0.5 && overlap.height() > 0.5)
                faults << QString("\"%1\": button %2 over another").arg(text, Describe(button));
        }
        taken << button;
    }
    if (buttons.isEmpty())
        faults << "no button";
    return faults;
}
} // namespace

class TestPages : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;
    std::unique_ptr<QtQuick2ApplicationViewer> viewer;
    std::unique_ptr<QUdpSocket> unitSocket; // the unit's end of the command channel
    // The receiver's port, out of reach of other test programs' simulators: the pages show what
    // the unit reported, and a stray simulator's status on this port would stand for the unit's.
    quint16 receiverPort = 0;

    // The unit's messages, framed and fed to the de-framer, then decoded. Once the unit's socket
    // speaks to the receiver's, the frames go through it: the de-framer then runs on the socket
    // thread only, never on this thread and that one at once.
    void Feed(const sim::Bytes& message) {
        std::vector<uint8_t> frame = sim::frameMessage(message);
        if (unitSocket) {
            const int before = pGDL->QueuedMessageCount();
            unitSocket->writeDatagram(reinterpret_cast<const char*>(frame.data()),
                                      qint64(frame.size()), QHostAddress::LocalHost,
                                      pGDL->BoundPort());
            QTRY_VERIFY(pGDL->QueuedMessageCount() > before);
        } else {
            pGDL->ParseBuffer(frame.data(), int(frame.size()));
        }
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
        // The attitude page opens the receiver's port as it is made.
        QCOMPARE(pGDL->BoundPort(), receiverPort);
    }

    QQuickItem* Item(const QString& name) { return FindItem(viewer->rootObject(), name); }
    QObject* Stack() { return Item("mainStack"); }
    QString CurrentPage() { return ::CurrentPage(viewer->rootObject()); }
    bool StackIdle() { return ::StackIdle(viewer->rootObject()); }
    void Click(QQuickItem* item, QPointF at = QPointF(-1, -1)) { ClickItem(viewer.get(), item, at); }
    void ClickAndWaitFor(const QString& button, const QString& page) {
        QTRY_VERIFY(StackIdle());
        Click(Item(button));
        QTRY_COMPARE(CurrentPage(), page);
        QTRY_VERIFY(StackIdle());
    }
    QString Text(const QString& name) { return Item(name)->property("text").toString(); }

    // Makes the test's socket the unit at the far end of the command channel (one socket for the
    // whole run, as one unit would be): the unit's own status message, parsed on the socket
    // thread before anything is fed here.
    QUdpSocket& ConnectUnit() {
        if (!unitSocket) {
            unitSocket = std::make_unique<QUdpSocket>();
            unitSocket->bind(QHostAddress(QHostAddress::LocalHost), 0);
        }
        const std::vector<uint8_t> hello = sim::frameMessage(sim::buildAhrsStatus({}));
        unitSocket->writeDatagram(reinterpret_cast<const char*>(hello.data()), qint64(hello.size()),
                                  QHostAddress::LocalHost, pGDL->BoundPort());
        [&] { QTRY_VERIFY(pGDL->peerKnown.load() && pGDL->QueuedMessageCount() > 0); }();
        while (pGDL->QueuedMessageCount() > 0)
            pGDL->ProcessMessageStep(0);
        return *unitSocket;
    }
    // Drops what reached the unit's socket so far.
    void DrainUnit() {
        while (unitSocket && unitSocket->hasPendingDatagrams())
            unitSocket->receiveDatagram();
    }
    QString FailureLine(const QString& name) {
        QQuickItem* line = Item(name);
        return line && line->isVisible()
                   ? FindItem(line, "commandFailureText")->property("text").toString()
                   : QString();
    }

    // Runs a line of QML script on an object, in the context of the page that declares it.
    void Evaluate(QObject* object, const QString& script) {
        QQmlExpression expression(qmlContext(object), object, script);
        expression.evaluate();
        QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
    }

    // The page's own upgrade has ended; its flags are set back for the next check.
    void WaitForUpgradeEnd() {
        QTRY_VERIFY_WITH_TIMEOUT(!flashThread && pAHRS->flashCompleted, 20000);
        // The upgrade's last command may still be on its sender thread, which logs its end.
        QTRY_VERIFY(!senderThreadBusy.load());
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
        receiverPort = UnclaimedUdpPort();
        QVERIFY(receiverPort != 0);
        pGDL = new CGDL90(receiverPort);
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

    void controlBar() {
        Open(360, 480);
        QCOMPARE(pAHRS->isDebug(), kServiceBuild);
        QStringList texts;
        CollectButtonTexts(Item("controlRow"), texts);
        const QStringList expected = kServiceBuild
                                         ? QStringList{"Configure", "Align", "Calibrate", "Info"}
                                         : QStringList{"Configure", "Align", "Info"};
        QCOMPARE(texts, expected);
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
        // The caging panel: TUNE in the service build only, three rows sharing the height below
        // the caption.
        QQuickItem* row = Item("cagingRow1");
        QVERIFY(row);
        QCOMPARE(row->height(), std::trunc((expected - row->y()) / 3));
        QCOMPARE(Item("tuneButton")->isVisible(), kServiceBuild);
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
        QCOMPARE(Item("firmwareButton")->isVisible(), kServiceBuild);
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

        // Confirming row 2: the row waits for the unit, which stays silent; the page stays, says
        // so, and marks no orientation as the unit's.
        QUdpSocket& unit = ConnectUnit();
        QQuickItem* list = Item("orientationList");
        const int before = pAHRS->acknowledgedOrientation();
        QQuickItem* row2 = Item("orientationRow2");
        Click(row2, QPointF(row2->width() / 2, 10));
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("dlgOrientation").toInt(), 2);
        QVERIFY(dialog->property("text").toString().endsWith("2"));
        Evaluate(dialog, "click(StandardButton.Ok)");
        QVERIFY(row2->property("waiting").toBool());
        QVERIFY(Item("orientationWaiting2")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!row2->property("waiting").toBool(), 10000);
        QCOMPARE(FailureLine("configFailureLine"),
                 QString("The unit did not confirm the new orientation"));
        QCOMPARE(CurrentPage(), QString("configPage"));
        QCOMPARE(list->property("currentIndex").toInt(), before);
        DrainUnit();

        // Row 1, and the unit takes it: the line goes at once, and the page returns to the
        // attitude page with row 1 as the unit's orientation.
        QQuickItem* row1again = Item("orientationRow1");
        Click(row1again, QPointF(row1again->width() / 2, 10));
        QTRY_VERIFY(dialog->property("visible").toBool());
        Evaluate(dialog, "click(StandardButton.Ok)");
        QCOMPARE(FailureLine("configFailureLine"), QString());
        const UnitCommand c = ReceiveCommand(unit, -1);
        QCOMPARE(c.id, 3);
        QCOMPARE(c.args.value(9), 1);
        QTRY_COMPARE(CurrentPage(), QString("attitudePage"));
        QCOMPARE(pAHRS->acknowledgedOrientation(), 1);
        QTRY_VERIFY(!senderThreadBusy.load());
        DrainUnit();
    }

    // The upgrade entry shows in the service build only; its dialog works the same in both.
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
                if (text->isVisible())
                    texts << text->property("text").toString();
        QCOMPARE(texts, (QStringList{"Pitch: 0.00", "Roll: 0.00"}));

        Evaluate(Item("alignmentPanel"), "iAdjustViewStack.pop()");
        QTRY_VERIFY(!Item("adjustViewStack")->property("busy").toBool());
        QTRY_VERIFY(tune->isEnabled());
        QVERIFY(caging->isVisible());
    }

    // A fine-alignment step the unit never answers: UP shows it waits, then the attitude page
    // says the step was not confirmed and the readout keeps what the unit acknowledged, with a
    // note. The next step, which the unit takes, clears the line and shows both steps (the
    // matrix sent holds them both); SAVE waits for the unit before it closes the panel.
    void fineAlignmentOutcome() {
        Open(360, 480);
        QUdpSocket& unit = ConnectUnit();
        Click(Item("alignButton"));
        QTRY_VERIFY(Item("adjustRectangle")->height() > 100);
        Evaluate(Item("cagingPanel"), "iTuneButton.clicked()");
        QTRY_VERIFY(Item("alignmentPanel") && Item("alignmentPanel")->isVisible());
        QTRY_VERIFY(!Item("adjustViewStack")->property("busy").toBool());
        QQuickItem* up = Item("upButton");
        QCOMPARE(pAHRS->acknowledgedPitch(), 0.0f);

        Click(up);
        QVERIFY(up->property("waiting").toBool());
        QVERIFY(!Item("downButton")->property("waiting").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!up->property("waiting").toBool(), 10000);
        QCOMPARE(FailureLine("attitudeFailureLine"),
                 QString("The unit did not confirm the alignment step"));
        QCOMPARE(Text("acknowledgedPitch"), QString("Pitch: 0.00"));
        QVERIFY(Item("alignmentUnconfirmed")->isVisible());
        DrainUnit();

        Click(up);
        QCOMPARE(FailureLine("attitudeFailureLine"), QString());
        const UnitCommand step = ReceiveCommand(unit, -1);
        QCOMPARE(step.id, 3);
        QTRY_COMPARE(Text("acknowledgedPitch"), QString("Pitch: 2.00"));
        QVERIFY(!Item("alignmentUnconfirmed")->isVisible());
        QTRY_VERIFY(!senderThreadBusy.load());
        DrainUnit();

        QQuickItem* save = Item("alignSaveButton");
        Click(save);
        QVERIFY(save->property("waiting").toBool());
        QVERIFY(Item("adjustRectangle")->isVisible());
        const UnitCommand saved = ReceiveCommand(unit, step.sequence);
        QCOMPARE(saved.id, 8);
        QTRY_VERIFY(!Item("adjustRectangle")->isVisible());
        QCOMPARE(pAHRS->acknowledgedPitch(), 0.0f);
        QTRY_VERIFY(!senderThreadBusy.load());
        DrainUnit();
    }

    // Pages that only the service build leads to load cleanly in both builds.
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
        // The firmware page's upgrade ends here, not during the tests after this one.
        if (page == "firmwarePage")
            WaitForUpgradeEnd();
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

    void buttonTextsFit_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QSize>("window");
        for (QSize size : {QSize(360, 480), QSize(800, 480), QSize(240, 320)})
            for (const char* state :
                 {"attitude page", "caging panel", "fine alignment panel", "configuration page",
                  "configuration page, 1090 on 1090", "configuration page, 1090 on 978",
                  "calibration page", "info page", "firmware page, finished"})
                // The calibration page's twelve rows need more than 320 points.
                if (size.height() >= 480 || QString(state) != "calibration page")
                QTest::newRow(qPrintable(
                    QString("%1 %2x%3").arg(state).arg(size.width()).arg(size.height())))
                    << state << size;
    }
    // In windows of the pages' own size, a landscape one and a small one, every button's whole
    // text lies inside its button, every button inside the window and none over another. Each
    // page is saved as a picture to look at.
    void buttonTextsFit() {
        QFETCH(QString, state);
        QFETCH(QSize, window);
        pGDL->deviceInfoValid = false;
        Open(window.width(), window.height());
        const auto push = [this](const QString& page, const QString& name) {
            QVERIFY(QMetaObject::invokeMethod(
                Stack(), "push",
                Q_ARG(QVariant, QVariant("qrc:/qml/VextralMoro/" + page + ".qml"))));
            QTRY_COMPARE(CurrentPage(), name);
            QTRY_VERIFY(StackIdle());
        };
        if (state == "caging panel" || state == "fine alignment panel") {
            Click(Item("alignButton"));
            const double open = window.height() < 600 ? Item("configureButton")->height() * 3.1
                                                      : window.height() / 5.0;
            QTRY_VERIFY(std::fabs(Item("adjustRectangle")->height() - open) < 1e-6);
            if (state == "fine alignment panel") {
                Evaluate(Item("cagingPanel"), "iTuneButton.clicked()");
                QTRY_VERIFY(Item("alignmentPanel") && Item("alignmentPanel")->isVisible());
                QTRY_VERIFY(!Item("adjustViewStack")->property("busy").toBool());
            }
        } else if (state.startsWith("configuration page")) {
            if (state.endsWith("1090"))
                FeedAhrsStatus(0);
            else if (state.endsWith("978"))
                FeedAhrsStatus(1);
            FeedAttitude();
            ClickAndWaitFor("configureButton", "configPage");
        } else if (state == "calibration page") {
            push("CalibratePage", "calibratePage");
        } else if (state == "info page") {
            ClickAndWaitFor("infoButton", "infoPage");
        } else if (state == "firmware page, finished") {
            push("Firmware", "firmwarePage");
            pAHRS->flashCompleted = true;
            emit pAHRS->flashCompletedChanged();
        }
        QCoreApplication::processEvents();
        const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/app";
        QDir().mkpath(dir);
        viewer->grabWindow().save(
            QString("%1/%2-%3-%4x%5.png")
                .arg(dir, kServiceBuild ? "service" : "default",
                     QString(state).replace(QRegExp("[^A-Za-z0-9]+"), "_"))
                .arg(window.width())
                .arg(window.height()));
        QQuickItem* current = Stack()->property("currentItem").value<QQuickItem*>();
        const QStringList faults =
            ButtonFaults(current, QRectF(0, 0, window.width(), window.height()));
        pAHRS->flashCompleted = false;
        emit pAHRS->flashCompletedChanged();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    void indicatorStandsClear_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("panelOpen");
        for (QSize size : {QSize(360, 480), QSize(480, 360), QSize(800, 480), QSize(1280, 720),
                           QSize(240, 320)})
            for (bool open : {false, true}) {
                // Open, the panel leaves 240 x 320 too small an indicator to find its pointer.
                if (open && size.height() <= 320)
                    continue;
                QTest::newRow(qPrintable(QString("%1x%2%3")
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(open ? ", Align open" : "")))
                    << size << open;
            }
    }
    // The indicator as the attitude page lays it out in windows of every shape, with and without
    // the adjust panel, painted and checked from its pixels.
    void indicatorStandsClear() {
        QFETCH(QSize, window);
        QFETCH(bool, panelOpen);
        Open(window.width(), window.height());
        if (panelOpen) {
            Click(Item("alignButton"));
            const double open = window.height() < 600 ? Item("configureButton")->height() * 3.1
                                                      : window.height() / 5.0;
            QTRY_VERIFY(std::fabs(Item("adjustRectangle")->height() - open) < 1e-6);
        }
        QQuickItem* renderer = Item("renderer");
        const QStringList faults =
            tapeclearance::Faults(int(renderer->width()), int(renderer->height()));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 8).join("\n")));
    }

    void calibrationBiasFields_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<int>("bias");       // what goes to the unit when something does
        QTest::addColumn<QString>("notice"); // what the page says when nothing does
        QTest::newRow("a number") << "123" << true << 123 << "";
        QTest::newRow("lowest") << "-32768" << true << -32768 << "";
        QTest::newRow("highest") << "+32767" << true << 32767 << "";
        QTest::newRow("spaces around") << " 42 " << true << 42 << "";
        QTest::newRow("empty") << "" << false << 0 << "x: nothing sent, the unit keeps -12";
        QTest::newRow("blank") << "  " << false << 0 << "x: nothing sent, the unit keeps -12";
        QTest::newRow("not a number")
            << "12abc" << false << 0 << "x: \"12abc\" is not a whole number, nothing sent";
        QTest::newRow("a fraction")
            << "1.5" << false << 0 << "x: \"1.5\" is not a whole number, nothing sent";
        QTest::newRow("above 16 bits")
            << "32768" << false << 0 << "x: 32768 is outside -32768 to 32767, nothing sent";
        QTest::newRow("below 16 bits")
            << "-40000" << false << 0 << "x: -40000 is outside -32768 to 32767, nothing sent";
    }
    // A bias field sends its value only when it holds a whole number the unit can keep; else
    // nothing goes out (the unit keeps the value the placeholder shows) and the page says why.
    void calibrationBiasFields() {
        QFETCH(QString, text);
        QFETCH(bool, sends);
        QFETCH(int, bias);
        QFETCH(QString, notice);
        Open(360, 480);
        // One socket stands for the unit through every row, as one unit would.
        if (!unitSocket) {
            unitSocket = std::make_unique<QUdpSocket>();
            QVERIFY(unitSocket->bind(QHostAddress(QHostAddress::LocalHost), 0));
        }
        QUdpSocket& unit = *unitSocket;
        // The unit's own status message: it makes this socket the unit, and its arrival shows
        // in the queue once the socket thread has parsed it, so that the frames fed below do
        // not meet its parse of the datagram.
        const std::vector<uint8_t> hello = sim::frameMessage(sim::buildAhrsStatus({}));
        unit.writeDatagram(reinterpret_cast<const char*>(hello.data()), qint64(hello.size()),
                           QHostAddress::LocalHost, pGDL->BoundPort());
        QTRY_VERIFY(pGDL->peerKnown.load() && pGDL->QueuedMessageCount() > 0);
        // What earlier tests sent this socket (an upgrade's commands) is not this test's.
        QTRY_VERIFY(!senderThreadBusy.load() && !flashThread);
        DrainUnit();
        sim::UnitStatusFields status;
        status.accelBias = {-12, 0, 0};
        Feed(sim::buildUnitStatus(status));
        QVERIFY(QMetaObject::invokeMethod(
            Stack(), "push",
            Q_ARG(QVariant, QVariant(QString("qrc:/qml/VextralMoro/CalibratePage.qml")))));
        QTRY_COMPARE(CurrentPage(), QString("calibratePage"));
        QTRY_VERIFY(StackIdle());
        QCOMPARE(Item("accelXBiasField")->property("placeholderText").toString(), QString("-12"));

        Item("accelXBiasField")->setProperty("text", text);
        Click(Item("accelXBiasUpdate"));
        int previous = -1;
        if (sends) {
            const UnitCommand c = ReceiveCommand(unit, -1);
            QCOMPARE(c.id, 5);
            QCOMPARE(c.args, QVector<int>{bias});
            previous = c.sequence;
        }
        QCOMPARE(Text("calibrationNotice"), notice);
        // Another field that does send: the next command the unit sees is that one's.
        Item("gyroZBiasField")->setProperty("text", "7");
        Click(Item("gyroZBiasUpdate"));
        const UnitCommand next = ReceiveCommand(unit, previous);
        QCOMPARE(next.id, 11);
        QCOMPARE(next.args, QVector<int>{7});
        QCOMPARE(Text("calibrationNotice"), QString());
        QTRY_VERIFY(!senderThreadBusy.load());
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

    void escapeGoesBack_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("back");
        QTest::newRow("configuration") << "ConfigPage" << "configPage" << true;
        QTest::newRow("information") << "InfoPage" << "infoPage" << true;
        QTest::newRow("calibration") << "CalibratePage" << "calibratePage" << true;
        QTest::newRow("firmware, no Back") << "Firmware" << "firmwarePage" << false;
    }
    // Escape does what Back does, on every page that has one.
    void escapeGoesBack() {
        QFETCH(QString, url);
        QFETCH(QString, page);
        QFETCH(bool, back);
        pGDL->deviceInfoValid = false;
        Open(360, 480);
        QTest::keyClick(viewer.get(), Qt::Key_Escape);
        QCOMPARE(Stack()->property("depth").toInt(), 1);
        QVERIFY(QMetaObject::invokeMethod(
            Stack(), "push",
            Q_ARG(QVariant, QVariant("qrc:/qml/VextralMoro/" + url + ".qml"))));
        QTRY_COMPARE(CurrentPage(), page);
        QTRY_VERIFY(StackIdle());
        QTest::keyClick(viewer.get(), Qt::Key_Escape);
        if (back) {
            QTRY_COMPARE(CurrentPage(), QString("attitudePage"));
            QTRY_VERIFY(StackIdle());
            QCOMPARE(Stack()->property("depth").toInt(), 1);
            QVERIFY(Item("configureButton")->isEnabled());
        } else {
            // A pop would have begun at once.
            QCoreApplication::processEvents();
            QVERIFY(StackIdle());
            QCOMPARE(Stack()->property("depth").toInt(), 2);
            WaitForUpgradeEnd();
        }
    }

    // Closing the window while an upgrade runs asks first; Cancel keeps the upgrade and the
    // window, Close closes. Without an upgrade the window closes at once.
    void closeDuringUpgradeAsks() {
        static std::atomic<bool> held{true};
        held = true;
        SetFlashSleep([](unsigned long) {
            while (held.load())
                QThread::msleep(1);
        });
        pGDL->deviceInfoValid = false;
        Open(360, 480);
        QVERIFY(QMetaObject::invokeMethod(
            Stack(), "push",
            Q_ARG(QVariant, QVariant(QString("qrc:/qml/VextralMoro/Firmware.qml")))));
        QTRY_COMPARE(CurrentPage(), QString("firmwarePage"));
        QVERIFY(flashThread);
        QObject* dialog = viewer->rootObject()->findChild<QObject*>("closeDuringUpgradeDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->property("text").toString(),
                 QString("An upgrade is running. Closing now leaves the unit in its boot image "
                         "until the next upgrade."));

        viewer->close();
        QTRY_VERIFY(dialog->property("visible").toBool());
        QVERIFY(viewer->isVisible());
        Evaluate(dialog, "click(StandardButton.Cancel)");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(viewer->isVisible());
        QVERIFY(flashThread && flashThread->isRunning());

        viewer->close();
        QTRY_VERIFY(dialog->property("visible").toBool());
        Evaluate(dialog, "click(StandardButton.Close)");
        QTRY_VERIFY(!viewer->isVisible());

        held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!flashThread, 20000);
        SetFlashSleep([](unsigned long) {});
        pAHRS->flashProgress = 0;
        pAHRS->flashCompleted = false;
        pAHRS->flashFailed = false;

        // No upgrade: the close is immediate.
        Open(360, 480);
        viewer->close();
        QVERIFY(!viewer->isVisible());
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

        pAHRS->flashRestartUnconfirmed = true;
        emit pAHRS->flashRestartUnconfirmedChanged();
        QVERIFY(Item("upgradeStatus")->isVisible());
        QVERIFY(Text("upgradeStatus").contains("did not confirm its restart"));
        QVERIFY(Text("upgradeStatus").contains("power-cycle"));
        pAHRS->flashRestartUnconfirmed = false;
        emit pAHRS->flashRestartUnconfirmedChanged();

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
