// The link and traffic pages in a real window, reached from the information page, fed the
// unit's datagrams as the simulator builds them, with the receiver's clock chosen: the link
// sentence for a port in use, a silent unit and a unit without attitude sentences, a target's
// chevron and tag where its range and bearing put it, and screenshots of each page.

// The application runs on a QGuiApplication, as does this test (see tst_pages).
#undef QT_WIDGETS_LIB

#include "../../tools/sim/traffic.h"
#include "ahrsdata.h"
#include "application.h"
#include "flightpaths.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "gdl90protocol.h"
#include "globals.h"
#include "groundstation.h"
#include "latesttexts.h"
#include "qtquick2applicationviewer.h"
#include "simmessages.h"
#include "trafficview.h"
#include "weatherproducts.h"
#include "weatherview.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "quickitems.h"

#include <cmath>
#include <memory>

namespace {
// The tests' clock, in milliseconds since 1970. It stands still until a test adds to it, so ages
// come out exact; the tests here add and never set it back. Atomic, so that the clock lambdas can
// read it from whichever thread calls them while a test moves it on.
std::atomic<TimeMs> now{1700000000000};

// Sums the absolute differences of red, green and blue and counts a pixel when the sum is within
// the tolerance: at 60, a pixel 20 off in all three channels counts, one 21 off in all three (63)
// does not. The box is in image pixels, its right and bottom edges included, and is clipped to the
// image, so a box wholly outside gives 0.
int CountColour(const QImage& image, const QRect& box, const QColor& colour, int tolerance = 60) {
    int n = 0;
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <=
                tolerance)
                ++n;
        }
    return n;
}
} // namespace

// Qt Test runs the slots in the order they are declared, and they share one receiver, pGDL, whose
// state passes from test to test. The port check therefore has to stay first, and a new test
// should set up or clear whatever receiver state it depends on.
class TestReceiverPages : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;
    // The current test's window: made by Open, destroyed by cleanup, null in between. The helpers
    // below dereference it unchecked, so Open or OpenPage has to run before them.
    std::unique_ptr<QtQuick2ApplicationViewer> viewer;
    // Holds the receiver's port until the port-in-use check has seen the failure.
    QUdpSocket otherProgram;

    // Frames the message, hands it to the parser, then works the queue down to empty in this
    // thread, so the receiver has taken the message in by the time Feed returns. A step that
    // reports failure ends the loop there.
    void Feed(const sim::Bytes& message) {
        std::vector<uint8_t> frame = sim::frameMessage(message);
        pGDL->ParseBuffer(frame.data(), int(frame.size()));
        while (pGDL->QueuedMessageCount() > 0)
            QVERIFY(pGDL->ProcessMessageStep(0));
    }

    // Makes a fresh window on main.qml. A failed QVERIFY in a helper returns from the helper alone
    // and marks the test failed; the calling test carries on with its next line.
    void Open(int width, int height) {
        viewer = std::make_unique<QtQuick2ApplicationViewer>();
        viewer->setSource(QUrl(QStringLiteral("qrc:qml/VextralMoro/main.qml")));
        QVERIFY(viewer->status() == QQuickView::Ready);
        viewer->resize(width, height);
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
        QTRY_VERIFY(Item("attitudePage"));
        // The resize reaches the page through the event loop, so its height is polled. Clicks made
        // before the layout settled could miss their buttons.
        QTRY_COMPARE(Item("attitudePage")->height(), double(height));
    }
    // Looks the item up afresh at each call, since pages come and go; a pointer kept across a page
    // change may no longer be good.
    QQuickItem* Item(const QString& name) { return FindItem(viewer->rootObject(), name); }
    // The leading :: reaches the free function from quickitems.h. Without it the member of the
    // same name would hide that function.
    QString CurrentPage() { return ::CurrentPage(viewer->rootObject()); }
    bool StackIdle() { return ::StackIdle(viewer->rootObject()); }
    // Waits for the stack to be idle before the click, so that it does not land in the middle of a
    // page change, and again afterwards, so that the caller finds the new page settled.
    void ClickAndWaitFor(const QString& button, const QString& page) {
        QTRY_VERIFY(StackIdle());
        QTRY_VERIFY(Item(button));
        ClickItem(viewer.get(), Item(button));
        QTRY_COMPARE(CurrentPage(), page);
        QTRY_VERIFY(StackIdle());
    }
    // Starts from a new window and goes by way of the information page, so a test can call it
    // whatever the previous one left open.
    void OpenPage(const QString& button, const QString& page, int width = 360, int height = 480) {
        Open(width, height);
        ClickAndWaitFor("infoButton", "infoPage");
        ClickAndWaitFor(button, page);
    }
    // The item must exist. An item without a text property gives an empty string, which a
    // comparison with an empty string cannot tell from an empty text.
    QString Text(const QString& name) { return Item(name)->property("text").toString(); }
    // Runs the link page's refresh now, as its one-second timer would.
    void RefreshLink() {
        // The object is found by its refresh() method among the page's QObject children, so it
        // needs no name and need not be a visual item. If several children had such a method, the
        // last would be taken.
        QObject* status = nullptr;
        for (QObject* o : Item("linkPage")->children())
            if (o->metaObject()->indexOfMethod("refresh()") >= 0)
                status = o;
        QVERIFY(status);
        QVERIFY(QMetaObject::invokeMethod(status, "refresh"));
    }
    void Screenshot(const QString& name) {
        const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/app";
        QDir().mkpath(dir);
        QVERIFY(viewer->grabWindow().save(dir + "/" + name + ".png"));
    }

private slots:
    // The order matters: the settings path has to be set before the application makes its
    // QSettings, or the tests would use the user's own, and the QML types registered before a
    // window loads main.qml.
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        RegisterQmlTypes();
        // Port 0 lets the system pick a free port, so the tests do not depend on a fixed one. The
        // receiver below is given that same number, which makes its first attempt to bind fail.
        QVERIFY(otherProgram.bind(QHostAddress(QHostAddress::Any), 0));
        // The attitude page opens the receiver's port, which another program holds.
        pGDL = new CGDL90(otherProgram.localPort(), new LatestTexts([] { return now.load(); }));
        // The receiver and its text store read the same clock, so one step of now ages both alike.
        pGDL->SetClock([] { return now.load(); });
    }

    // Runs after each test and data row, failed or not. The failure picture has to be taken before
    // the window is destroyed. Its name holds the test function but not the row, so a second
    // failing row overwrites the first one's picture.
    void cleanup() {
        if (QTest::currentTestFailed() && viewer) {
            const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/app";
            QDir().mkpath(dir);
            viewer->grabWindow().save(dir + "/" + QTest::currentTestFunction() + "_failed.png");
        }
        viewer.reset();
    }

    // First, while the port is still held: the page says who has it.
    void linkPortInUse() {
        OpenPage("linkButton", "linkPage");
        QTRY_VERIFY(pGDL->bindFailed.load());
        RefreshLink();
        // Read while the socket is still bound: once closed, localPort() returns 0.
        const QString port = QString::number(otherProgram.localPort());
        QCOMPARE(Text("linkSentence"), "Port " + port + " is in use by another program");
        QCOMPARE(Text("unitLine"),
                 "No unit heard: UDP port " + port + " is in use by another program");
        Screenshot("link_port_in_use_360x480");
        // Frees the port and lets the receiver take it. The flag must be down before this test
        // ends, since the later link tests expect sentences other than the port-in-use one.
        otherProgram.close();
        pGDL->OpenPort();
        QTRY_VERIFY(!pGDL->bindFailed.load());
    }

    void pagesOpenAndClose_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("escape");
        QTest::newRow("Link, Back") << "linkButton"
                                    << "linkPage" << false;
        QTest::newRow("Link, Escape") << "linkButton"
                                      << "linkPage" << true;
        QTest::newRow("Traffic, Back") << "trafficButton"
                                       << "trafficPage" << false;
        QTest::newRow("Traffic, Escape") << "trafficButton"
                                         << "trafficPage" << true;
        QTest::newRow("Weather, Back") << "weatherButton"
                                       << "weatherPage" << false;
        QTest::newRow("Weather, Escape") << "weatherButton"
                                         << "weatherPage" << true;
    }
    void pagesOpenAndClose() {
        QFETCH(QString, button);
        QFETCH(QString, page);
        QFETCH(bool, escape);
        OpenPage(button, page);
        // The back button is searched for beneath this page rather than the root, so that a button
        // of the same name on another page in the stack cannot be picked.
        QQuickItem* current = Item(page);
        QCOMPARE(current->height(), 480.0);
        if (escape)
            QTest::keyClick(viewer.get(), Qt::Key_Escape);
        else
            ClickItem(viewer.get(), FindItem(current, "backButton"));
        // Both ways out have to lead one step back, to the information page, and not to the
        // attitude page beneath it.
        QTRY_COMPARE(CurrentPage(), QString("infoPage"));
    }

    void linkSilentUnit() {
        // Forgets when the last message came, so that the page reports a unit never heard,
        // whatever ran before.
        pGDL->lastMessageTime = 0;
        OpenPage("linkButton", "linkPage");
        // The clock moves after the page has opened. As nothing else moves it, the sentence says
        // exactly 12 s; moved before OpenPage, the step would not fall in the time the page has
        // been waiting.
        now += 12000;
        RefreshLink();
        QCOMPARE(Text("linkSentence"),
                 QString("No datagram for 12 s: is this computer on the unit's network?"));
        QCOMPARE(Text("unitLine"), QString("No unit heard"));
        Screenshot("link_silent_360x480");
    }

    void linkWithoutAttitudeSentences() {
        OpenPage("linkButton", "linkPage");
        // The messages below arrive at the new time and the clock then stands still, so they have
        // age 0 when the page refreshes, however slowly the test runs.
        now += 5000;
        Feed(sim::buildNoAttitudeSentence());
        Feed(sim::buildAhrsStatus(sim::AhrsStatusFields()));
        RefreshLink();
        QCOMPARE(Text("linkSentence"), QString("The unit sends no attitude sentences"));
        sim::AttitudeFields a;
        // One attitude sentence at the same clock time is enough to turn the link sentence from
        // the complaint to live.
        Feed(sim::buildAttitudeSentence(a));
        RefreshLink();
        QCOMPARE(Text("linkSentence"), QString("Attitude live"));
        Screenshot("link_live_360x480");
        viewer->resize(800, 480);
        QTRY_COMPARE(Item("linkPage")->width(), 800.0);
        Screenshot("link_live_800x480");
    }

    // Without an ownship report the traffic page lists targets by address and says why.
    void trafficWithoutOwnship() {
        // This test has to come before trafficPlanView, which feeds an ownship report into the
        // same receiver.
        sim::TrafficReportFields f;
        f.address = 0xA10001;
        f.latitudeDeg = sim::kStartLatitudeDeg;
        f.longitudeDeg = sim::kStartLongitudeDeg;
        Feed(sim::buildTrafficReport(gdl90::TrafficReport, f));
        OpenPage("trafficButton", "trafficPage");
        QVERIFY(Item("noOwnshipText")->isVisible());
        QVERIFY(!Item("trafficView")->isVisible());
        QVERIFY(Text("noOwnshipText").startsWith("No ownship position"));
        QTRY_VERIFY(Item("trafficList")->property("count").toInt() >= 1);
        Screenshot("traffic_no_ownship_360x480");
        pGDL->ClearAllTargets();
    }

    // A target 5 NM north 500 ft above, one 10 NM east 1,000 ft below, one relayed: each painted
    // where its range and bearing put it, in its source's colour, with its tag.
    void trafficPlanView_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("360x480") << 360 << 480;
        QTest::newRow("800x480") << 800 << 480;
    }
    void trafficPlanView() {
        QFETCH(int, width);
        QFETCH(int, height);
        // The second row starts with what the first one left: its three targets and the flag
        // raised by its UAT report. Both are cleared so that each row meets the same receiver.
        pGDL->ClearAllTargets();
        pGDL->uatReportsSeen = false; // the GDL90 reports below count again
        now += 1000;
        struct Placed {
            double rangeNm, bearingDeg;
            int altitudeFt;
            uint32_t address;
            const char* callsign;
        };
        // Altitudes are chosen against the ownship's 3000 ft. The tag gives the difference in
        // hundreds of feet: 3500 - 3000 = 500 shows as +05, and 2000 - 3000 = -1000 as -10.
        const Placed placed[] = {{5, 0, 3500, 0xA20001, "N5NORTH"},
                                 {10, 90, 2000, 0xA20002, "N10EAST"}};
        sim::TrafficReportFields own;
        own.address = sim::kOwnshipAddress;
        own.latitudeDeg = sim::kStartLatitudeDeg;
        own.longitudeDeg = sim::kStartLongitudeDeg;
        own.altitudeFt = 3000;
        own.speedKt = 100;
        Feed(sim::buildTrafficReport(gdl90::OwnshipReport, own));
        for (const Placed& p : placed) {
            sim::TrafficReportFields f;
            f.address = p.address;
            // Works out the position from the range and bearing that the view is later expected to
            // give back, so the check covers the way through the encoded report as well.
            sim::rhumbLineStep(sim::kStartLatitudeDeg, sim::kStartLongitudeDeg, p.bearingDeg,
                               p.rangeNm, &f.latitudeDeg, &f.longitudeDeg);
            f.altitudeFt = p.altitudeFt;
            f.trackDeg = 180;
            f.speedKt = 0; // stays where it is placed
            f.callsign = p.callsign;
            Feed(sim::buildTrafficReport(gdl90::TrafficReport, f));
        }
        // The relayed one arrives as a UAT report with a TIS-B address qualifier.
        sim::UatReportFields u;
        u.addressQualifier = 2;
        u.address = 0xA20003;
        sim::rhumbLineStep(sim::kStartLatitudeDeg, sim::kStartLongitudeDeg, 225, 8, &u.latitudeDeg,
                           &u.longitudeDeg);
        u.altitudeFt = 3000;
        u.northVelocityKt = u.eastVelocityKt = 0;
        Feed(sim::buildUatBasicReport(u));

        OpenPage("trafficButton", "trafficPage", width, height);
        auto* view = qobject_cast<TrafficView*>(Item("trafficView"));
        QVERIFY(view);
        // Takes the targets into the view now instead of waiting for its own next refresh.
        QVERIFY(QMetaObject::invokeMethod(view, "refresh"));
        QTRY_VERIFY(view->ownshipKnown());
        QCOMPARE(view->rangeNm(), 10);
        QCOMPARE(view->rows().size(), 3);
        // Sorted by distance: 5 NM, 8 NM, 10 NM.
        const QVariantMap first = view->rows()[0].toMap();
        QCOMPARE(first["name"].toString(), QString("N5NORTH"));
        QCOMPARE(first["distance"].toString(), QString("5.0 NM"));
        QCOMPARE(first["bearing"].toString(), QString("000\u00b0"));
        QCOMPARE(first["altitude"].toString(), QString("+05"));
        QCOMPARE(view->rows()[2].toMap()["altitude"].toString(), QString("-10"));
        // No callsign was set for this target, so its name is its address in hexadecimal.
        QCOMPARE(view->rows()[1].toMap()["name"].toString(), QString("A20003"));

        QTest::qWait(100); // let the window paint the copy
        // The grabbed image is in device pixels while item coordinates are logical, hence the
        // ratio: at 2, a point at 100,50 lies at 200,100 in the image.
        const QImage image = viewer->grabWindow();
        const qreal dpr = image.devicePixelRatio();
        // Goes from nautical miles north and east of the ownship to a point in the view, then in
        // the window, then to an image pixel. North comes first, so x depends on the second
        // argument.
        auto scene = [&](double north, double east) {
            return (view->mapToScene(view->planPoint(north, east)) * dpr).toPoint();
        };
        const QPoint n = scene(5, 0);
        const QColor es = SourceColour(TrafficSource::ES1090);
        // The box is 5 by 5 pixels centred on the target. The chevron need not fill it: 8 of the
        // 25 pixels in the source's colour are enough.
        QVERIFY2(CountColour(image, QRect(n - QPoint(2, 2), QSize(5, 5)), es) >= 8,
                 qPrintable(QString("north target at %1,%2").arg(n.x()).arg(n.y())));
        // Its tag beside it.
        QVERIFY(CountColour(image, QRect(n + QPoint(9, -12), QSize(60, 26)), es) >= 20);
        // This target lies at the full 10 NM range, so pixels a little further inwards count too.
        // The boxes span x - 8 to x - 4 and x - 2 to x + 2; they do not overlap, so no pixel is
        // counted twice.
        const QPoint e = scene(0, 10);
        QVERIFY(CountColour(image, QRect(e - QPoint(8, 2), QSize(5, 5)), es) +
                    CountColour(image, QRect(e - QPoint(2, 2), QSize(5, 5)), es) >=
                8);
        // Bearing 225 is south-west, so 8 NM splits into equal parts of 8 / 1.414 = 5.66 NM south
        // and west, both negative in the plan's north and east.
        const double r = 8 / std::sqrt(2.0);
        const QPoint relayed = scene(-r, -r);
        QVERIFY(CountColour(image, QRect(relayed - QPoint(2, 2), QSize(5, 5)),
                            SourceColour(TrafficSource::Relayed)) >= 8);
        Screenshot(QString("traffic_%1x%2").arg(width).arg(height));

        // "+" widens the range: the north target moves to an eighth of the radius at 40 NM.
        QTest::keyClick(viewer.get(), Qt::Key_Plus);
        QCOMPARE(view->rangeNm(), 20);
        // Two steps down from 20 NM: 10, then 5.
        QTest::keyClick(viewer.get(), Qt::Key_Minus);
        QTest::keyClick(viewer.get(), Qt::Key_Minus);
        QCOMPARE(view->rangeNm(), 5);
        // A click on the plan changes the range as well, here from 5 NM to 10.
        ClickItem(viewer.get(), view);
        QCOMPARE(view->rangeNm(), 10);
    }

    // Before any uplink the weather page says so; then the simulator's ground station: the
    // storm cell's colour where its bins lie, the overlays, the texts newest first, a tap on one
    // opening its whole text.
    void weather_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("360x480") << 360 << 480;
        QTest::newRow("800x480") << 800 << 480;
    }
    void weather() {
        QFETCH(int, width);
        QFETCH(int, height);
        // The uplinks are fed in the first row alone and stay in the receiver for the second, so
        // the 800x480 row cannot be run by itself.
        const bool first = QTest::currentDataTag() == QString("360x480");
        if (first) {
            OpenPage("weatherButton", "weatherPage", width, height);
            QTRY_COMPARE(Text("fisbStatus"), QString("No FIS-B uplink received"));
            Screenshot("weather_no_fisb_360x480");
            viewer.reset();

            sim::GroundStation station;
            // The station's own date and time, independent of the receiver's clock. Its 14:20 is
            // what radarTime() is compared with further down.
            const QDateTime utc(QDate(2026, 3, 17), QTime(14, 20), Qt::UTC);
            // 240 uplinks 40 ms apart make 9.6 s of broadcast. The receiver's clock and the time
            // handed to the station advance by the same step, so the two stay in line.
            for (uint64_t i = 0; i < 240; ++i) {
                now += 40;
                Feed(station.nextUplink(i, qint64(i) * 40, sim::kStartLatitudeDeg,
                                        sim::kStartLongitudeDeg, utc));
            }
            // Does the radar decoding here in the test's thread, stepping until no step reports
            // more to do, first with false and then with true. The stop function never asks for an
            // end, so the picture is complete before the page opens.
            unsigned idle = 0;
            auto stop = [](unsigned long) { return false; };
            while (pGDL->NEXRADLoopStep(false, idle, stop)) {
            }
            while (pGDL->NEXRADLoopStep(true, idle, stop)) {
            }
            // The flag is brought up to date at the current clock before it is asked for.
            pGDL->UpdateLinkFlags(now);
            QVERIFY(pGDL->IsFISBActive());
        }
        OpenPage("weatherButton", "weatherPage", width, height);
        auto* view = qobject_cast<WeatherView*>(Item("weatherView"));
        QVERIFY(view);
        QVERIFY(QMetaObject::invokeMethod(view, "refresh"));
        QCOMPARE(Text("fisbStatus"), QString());
        QVERIFY(view->blockCount() > 0);
        QCOMPARE(view->radarTime(), QString("14:20 UTC"));
        QVERIFY(!view->Copy().overlays.empty());
        QVERIFY(std::any_of(view->Copy().overlays.begin(), view->Copy().overlays.end(),
                            [](const OverlayShape& o) { return o.tfr; }));

        // The strongest bin of the storm, where the decoded block puts it.
        const std::vector<sim::StormBlock> storm = sim::stormPicture(0);
        QVERIFY(!storm.empty());
        uint32_t number = 0;
        int bin = -1, level = 0;
        // Strictly greater, so the first of several equally strong bins wins, and bins of level 0
        // are passed over.
        for (const sim::StormBlock& b : storm)
            for (int i = 0; i < 128; ++i)
                if (b.bins[i] > level) {
                    level = b.bins[i];
                    number = b.number;
                    bin = i;
                }
        double lat = 0, lon = 0;
        {
            // The decoded blocks are guarded by this mutex, and d points into them, so the
            // position is copied out to lat and lon and d is not used beyond the block.
            QMutexLocker lock(&pGDL->regionalNexradMutex);
            const NEXRADDecodedData* d = pGDL->regionalNexrad.at(int(number));
            // A block has 4 rows of 32 bins, counted from its outer latitude and western edge. The
            // added half gives the bin's middle: bin 37 is row 1, column 5, so 1.5 bin heights in
            // from latOuter and 5.5 bin widths east of lonWest.
            const double binLat = (double(d->latOuter) - d->latInner) / 4;
            const double binLon = (double(d->lonEast) - d->lonWest) / 32;
            lat = d->latOuter - (bin / 32 + 0.5) * binLat;
            lon = d->lonWest + (bin % 32 + 0.5) * binLon;
        }
        // Zoomed in on it, so that one bin spans several pixels.
        const QRectF inside(0, 0, view->width(), view->height());
        // Zooms out about the middle until the bin comes into view, six times at most: 0.6 to the
        // sixth power is 0.047, a map about 21 times as wide. If that is not enough, the check
        // after the loop fails.
        for (int i = 0; i < 6 && !inside.contains(view->mapPoint(lat, lon)); ++i)
            view->zoom(0.6, view->width() / 2, view->height() / 2);
        QVERIFY(inside.contains(view->mapPoint(lat, lon)));
        const QPointF seen = view->mapPoint(lat, lon);
        // The factor brings the scale to 400 pixels per degree whatever it was, with the bin's own
        // point as the fixed point, so that it stays in view. A sixtieth of a degree of latitude
        // is then 6.7 pixels, more than the 3-pixel box sampled below.
        view->zoom(400 / view->Frame().pixelsPerDegree, seen.x(), seen.y());
        QTest::qWait(100);
        const QImage image = viewer->grabWindow();
        // The point is mapped again after the zoom instead of relying on seen having stayed
        // exactly in place.
        const QPoint at =
            (view->mapToScene(view->mapPoint(lat, lon)) * image.devicePixelRatio()).toPoint();
        QVERIFY2(
            CountColour(image, QRect(at - QPoint(1, 1), QSize(3, 3)), NexradColour(level), 10) >= 5,
            qPrintable(QString("level %1 at %2,%3").arg(level).arg(at.x()).arg(at.y())));
        // Undoes the test's zoom, so that the screenshot shows the map around its usual centre.
        view->recentre();
        QTest::qWait(100);
        Screenshot(QString("weather_%1x%2").arg(width).arg(height));

        // Texts: METARs of the stations around the start point, newest first; a tap opens one.
        const QVariantList texts = view->texts();
        QVERIFY(texts.size() >= 3);
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](const QVariant& v) {
            return v.toMap()["kind"].toString() == "METAR";
        }));
        QQuickItem* list = Item("textList");
        // The click below goes by position, so the list has to hold its rows first.
        QTRY_VERIFY(list->property("count").toInt() == texts.size());
        // A point 24 pixels below the list's top edge falls in its first row, which shows
        // texts[0]. Mouse events take logical coordinates, so the device pixel ratio is not
        // applied here.
        const QPointF row = list->mapToScene(QPointF(list->width() / 2, 24));
        QTest::mouseClick(viewer.get(), Qt::LeftButton, Qt::NoModifier, row.toPoint());
        QTRY_VERIFY(Item("fullText")->isVisible());
        QVERIFY(Text("fullTextBody").contains(texts[0].toMap()["text"].toString()));
        if (first)
            Screenshot("weather_text_360x480");
        // The first Escape closes the opened text alone; the weather page has to remain current.
        QTest::keyClick(viewer.get(), Qt::Key_Escape);
        QTRY_VERIFY(!Item("fullText")->isVisible());
        QCOMPARE(CurrentPage(), QString("weatherPage"));
    }

    // Dragging pans and the keys zoom, about the middle of the map.
    void weatherPanAndZoom() {
        OpenPage("weatherButton", "weatherPage");
        auto* view = qobject_cast<WeatherView*>(Item("weatherView"));
        // A copy of the frame as it was before the drag; the later checks compare with it.
        const MapFrame before = view->Frame();
        const QPointF middle = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        QTest::mousePress(viewer.get(), Qt::LeftButton, Qt::NoModifier, middle.toPoint());
        // Six moves of 10 pixels, as a hand would make them, rather than one jump. The release
        // comes at the last move's position, so the whole drag is 60 pixels.
        for (int i = 1; i <= 6; ++i)
            QTest::mouseMove(viewer.get(), (middle + QPointF(10 * i, 0)).toPoint());
        QTest::mouseRelease(viewer.get(), Qt::LeftButton, Qt::NoModifier,
                            (middle + QPointF(60, 0)).toPoint());
        // Dragged east by 60 px: the map's centre moved 60 px west.
        const double movedDeg =
            60 / (before.pixelsPerDegree * std::cos(before.centreLatDeg * gdl90::kDegToRad));
        // The centre goes west, so its longitude falls. A degree of longitude is narrower by the
        // cosine of the latitude: at 100 pixels per degree and latitude 60, 60 pixels are 60 /
        // (100 * 0.5) = 1.2 degrees.
        QVERIFY2(std::abs(view->Frame().centreLonDeg - (before.centreLonDeg - movedDeg)) < 0.05,
                 qPrintable(QString::number(view->Frame().centreLonDeg)));
        QTest::keyClick(viewer.get(), Qt::Key_Plus);
        // One key press multiplies the scale by 1.5 and the opposite key divides it again.
        // QCOMPARE allows doubles a small relative error, so the round trip need not be exact to
        // the last bit.
        QCOMPARE(view->Frame().pixelsPerDegree, before.pixelsPerDegree * 1.5);
        QTest::keyClick(viewer.get(), Qt::Key_Minus);
        QCOMPARE(view->Frame().pixelsPerDegree, before.pixelsPerDegree);
    }
};

// The application object comes first because the test's socket and windows need it, and as a local
// declared earlier it also outlives them. The exit code is the number of failed tests, 0 when all
// pass.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestReceiverPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_receiverpages.moc"
