// The traffic plan view: relative positions against positions the simulator places, the tags'
// texts, the range steps, the colour by source of decoded reports, and the painted picture's
// pixels where targets stand.
#include "../../receiver/traffic.h"
#include "../../tools/sim/traffic.h"
#include "flightpaths.h"
#include "trafficpicture.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {
// Turns the simulator's degrees into the radians in which GDL90Target holds latitude, longitude
// and track.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The own aircraft stands where TargetAt starts its step, so a range and bearing given there must
// come back from RelativeTo. The altitude of 3000 is the zero of the relative altitudes expected
// below: 3500 reads "+05".
GDL90Target Ownship() {
    GDL90Target own;
    own.latitude = sim::kStartLatitudeDeg * kDeg;
    own.longitude = sim::kStartLongitudeDeg * kDeg;
    own.positionValid = true;
    own.altitude = 3000;
    return own;
}

// A target `rangeNm` from the own aircraft along `bearingDeg`, placed by the simulator's step.
GDL90Target TargetAt(double rangeNm, double bearingDeg, uint32_t address) {
    // The step takes and returns degrees; only the results are converted.
    double lat = 0, lon = 0;
    sim::rhumbLineStep(sim::kStartLatitudeDeg, sim::kStartLongitudeDeg, bearingDeg, rangeNm, &lat,
                       &lon);
    GDL90Target t;
    t.latitude = t.reportedLatitude = lat * kDeg;
    t.longitude = t.reportedLongitude = lon * kDeg;
    t.positionValid = true;
    // The 24-bit address goes in with its high byte first: 0xA39D07 becomes A3, 9D, 07, the order
    // in which TargetName is expected to print it.
    t.address[0] = uint8_t(address >> 16);
    t.address[1] = uint8_t(address >> 8);
    t.address[2] = uint8_t(address);
    return t;
}

// Counts the pixels of the box whose red, green and blue differences from the colour add up to at
// most the tolerance, so that blended edges still count: differences of 20, 15 and 5 make 40 and
// pass. The box is clipped to the image, and one wholly outside it gives 0. QRect's bottom and
// right are the last row and column inside it, hence the inclusive loops.
int CountColour(const QImage& image, const QRect& box, const QColor& colour, int tolerance = 40) {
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

// Each slot with a _data partner runs once per row of it, and the others run once. The geometry,
// text and source functions are checked on their own first; paintedTargets then uses RelativeTo,
// PlanPoint and SourceColour to find where to look in the picture and for which colour.
class TestTrafficPicture : public QObject {
    Q_OBJECT
private slots:
    void relativePosition_data() {
        QTest::addColumn<double>("rangeNm");
        QTest::addColumn<double>("bearingDeg");
        QTest::newRow("5 NM north") << 5.0 << 0.0;
        QTest::newRow("10 NM east") << 10.0 << 90.0;
        QTest::newRow("2.5 NM south-east") << 2.5 << 120.0;
        QTest::newRow("40 NM west") << 40.0 << 270.0;
        // Slightly off the axis, so that a small westward part, about 1.2 NM of the 14, must show
        // in the bearing.
        QTest::newRow("14 NM just west of south") << 14.0 << 185.0;
    }
    void relativePosition() {
        QFETCH(double, rangeNm);
        QFETCH(double, bearingDeg);
        const GDL90Target t = TargetAt(rangeNm, bearingDeg, 1);
        const RelativePosition r = RelativeTo(Ownship(), t.latitude, t.longitude);
        // Allows one percent and 0.01 NM: 0.06 NM at 5 NM, 0.41 NM at 40 NM.
        QVERIFY2(std::abs(r.distanceNm - rangeNm) < 0.01 * rangeNm + 0.01,
                 qPrintable(QString::number(r.distanceNm)));
        // The remainder brings the difference into -180 to 180 degrees, so 359.9 against 0 is an
        // error of -0.1 and not of 359.9.
        const double bearingError = std::remainder(r.bearingDeg - bearingDeg, 360.0);
        QVERIFY2(std::abs(bearingError) < 0.3, qPrintable(QString::number(r.bearingDeg)));
    }

    // The text is the difference from 3000 in hundreds of feet, signed and with two digits: 2550
    // ft is 25.5 and rounds to "+26", 49 ft gives "+00". The arrow appears from a rate of 500 on,
    // so the rows at 500 and 499 hold both sides of that limit.
    void relativeAltitude_data() {
        QTest::addColumn<int>("altitude");
        QTest::addColumn<int>("verticalRate"); // 99999: none
        QTest::addColumn<QString>("text");
        QTest::newRow("500 ft above") << 3500 << 99999 << "+05";
        QTest::newRow("1000 ft below, descending")
            << 2000 << -800 << QString("-10") + QChar(0x2193);
        QTest::newRow("climbing at 500") << 3000 << 500 << QString("+00") + QChar(0x2191);
        QTest::newRow("climbing at 499") << 3049 << 499 << "+00";
        QTest::newRow("2,550 ft above") << 5550 << 0 << "+26";
        QTest::newRow("no altitude") << -5000 << 99999 << "";
    }
    void relativeAltitude() {
        QFETCH(int, altitude);
        QFETCH(int, verticalRate);
        QFETCH(QString, text);
        GDL90Target t;
        t.altitude = altitude;
        // 99999 only clears the flag and is still assigned as the rate, so a text that ignored the
        // flag would gain an arrow and fail the first row.
        t.verticalRateValid = verticalRate != 99999;
        t.verticalRate = verticalRate;
        QCOMPARE(RelativeAltitudeText(t, Ownship()), text);
    }

    void names() {
        GDL90Target t = TargetAt(1, 0, 0xA39D07);
        QCOMPARE(TargetName(t), QString("A39D07"));
        // Exactly eight characters padded with spaces are copied, without a terminating zero; the
        // name must come back without the padding.
        std::memcpy(t.callsign, "N77HX   ", 8);
        t.callsignValid = true;
        QCOMPARE(TargetName(t), QString("N77HX"));
        // The call sign is still flagged valid here, but being all spaces it must give way to the
        // address.
        std::memcpy(t.callsign, "        ", 8);
        QCOMPARE(TargetName(t), QString("A39D07"));
    }

    // The steps are 5, 10, 20 and 40 NM. A direction of -1 or +1 stops at the ends, while 0 goes
    // one step up and wraps from 40 to 5. Snapping takes 7 up to 10, although 5 is nearer, and
    // holds anything above the largest step at 40.
    void ranges() {
        QCOMPARE(NextRangeNm(5, -1), 5);
        QCOMPARE(NextRangeNm(5, +1), 10);
        QCOMPARE(NextRangeNm(40, +1), 40);
        QCOMPARE(NextRangeNm(20, -1), 10);
        QCOMPARE(NextRangeNm(40, 0), 5);
        QCOMPARE(NextRangeNm(10, 0), 20);
        QCOMPARE(SnapRangeNm(7), 10);
        QCOMPARE(SnapRangeNm(100), 40);
    }

    // A chevron where its range and bearing put it, in its source's colour, with its tag to the
    // right; a target without a track is a circle; a stale one is faded.
    // The source a decoded report is coloured by: GDL90 reports by their address type, UAT
    // reports by their address qualifier.
    void sourceOfDecodedReport_data() {
        QTest::addColumn<bool>("uat");
        QTest::addColumn<int>("addressType");
        QTest::addColumn<int>("source");
        const int es = int(TrafficSource::ES1090), uat = int(TrafficSource::UAT),
                  relayed = int(TrafficSource::Relayed);
        QTest::newRow("GDL90 ADS-B ICAO") << false << 0 << es;
        QTest::newRow("GDL90 ADS-B self-assigned") << false << 1 << es;
        QTest::newRow("GDL90 TIS-B ICAO") << false << 2 << relayed;
        QTest::newRow("GDL90 TIS-B track file") << false << 3 << relayed;
        QTest::newRow("GDL90 surface vehicle") << false << 4 << es;
        QTest::newRow("GDL90 ground beacon") << false << 5 << es;
        QTest::newRow("UAT ADS-B ICAO") << true << 0 << uat;
        QTest::newRow("UAT TIS-B ICAO") << true << 2 << relayed;
        QTest::newRow("UAT TIS-B track file") << true << 3 << relayed;
        QTest::newRow("UAT surface vehicle") << true << 4 << uat;
        QTest::newRow("UAT ADS-R") << true << 6 << relayed;
    }
    // The simulator builds the message and the receiver's parser fills an otherwise untouched
    // target, so SourceOf sees just what decoding left there.
    void sourceOfDecodedReport() {
        QFETCH(bool, uat);
        QFETCH(int, addressType);
        QFETCH(int, source);
        GDL90Target t;
        if (uat) {
            sim::UatReportFields f;
            f.addressQualifier = uint8_t(addressType);
            f.address = 0xA00001;
            const sim::Bytes m = sim::buildUatBasicReport(f);
            traffic::ParseUATStateVector(m.data(), int(m.size()), t);
        } else {
            sim::TrafficReportFields f;
            f.addressType = uint8_t(addressType);
            f.address = 0xA00001;
            const sim::Bytes m = sim::buildTrafficReport(gdl90::TrafficReport, f);
            traffic::ParseGDL90Report(m.data(), int(m.size()), t);
        }
        // Checked before the source, so that a decoding error shows as such and not as a wrong
        // colour.
        QCOMPARE(int(t.addressType), addressType);
        QCOMPARE(int(SourceOf(t)), source);
    }

    void paintedTargets() {
        TrafficCopy copy;
        // The picture's own time in milliseconds; the targets' ages count back from it, not from a
        // running clock.
        copy.taken = 100000;
        copy.ownshipValid = true;
        copy.ownship = Ownship();
        GDL90Target north = TargetAt(5, 0, 0xA00001); // 1090, track east
        north.trackValid = true;
        north.track = float(90 * kDeg);
        north.altitude = 3500;
        north.lastUpdate = copy.taken - 1000;
        GDL90Target east = TargetAt(10, 90, 0xA00002); // UAT, no track
        east.fromUAT = true;
        east.altitude = 2000;
        east.lastUpdate = copy.taken - 1000;
        GDL90Target relayed = TargetAt(8, 225, 0xA00003);
        // Both flags are set, and the relayed colour must win over the UAT one.
        relayed.relayed = relayed.fromUAT = true;
        relayed.trackValid = true;
        relayed.lastUpdate = copy.taken - 1000;
        GDL90Target stale = TargetAt(8, 315, 0xA00004);
        // One millisecond past the limit, the least age that must be painted faded.
        stale.lastUpdate = copy.taken - kStaleTargetMs - 1;
        copy.targets = {north, east, relayed, stale};

        QImage image(360, 360, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        const QRectF area(0, 0, 360, 360);
        {
            // The inner scope ends the painter before the image is saved and its pixels are read.
            QPainter p(&image);
            PaintTraffic(p, area, copy, 10);
        }
        const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/display";
        QDir().mkpath(dir);
        // Saved ahead of the checks, since a failing check leaves the function and the picture is
        // wanted most then.
        image.save(dir + "/traffic_picture.png");

        // Uses the same projection as the view, so it cannot reveal an error in PlanPoint itself;
        // the fixed pixel numbers for the north and east targets do that.
        auto at = [&](const GDL90Target& t) {
            const RelativePosition r = RelativeTo(copy.ownship, t.latitude, t.longitude);
            return PlanPoint(area, 10, r.northNm, r.eastNm).toPoint();
        };
        const QPoint n = at(north);
        // 5 NM of 10 is half the radius above the centre.
        QVERIFY(std::abs(n.x() - 180) <= 1 && std::abs(n.y() - (180 - 88)) <= 1);
        const QColor es = SourceColour(TrafficSource::ES1090);
        QVERIFY(CountColour(image, QRect(n - QPoint(2, 2), QSize(5, 5)), es) >= 10);
        // Pointing east: the tip 8 px right of the centre is painted, 8 px left is not.
        QVERIFY(CountColour(image, QRect(n + QPoint(6, -1), QSize(2, 3)), es) >= 2);
        QCOMPARE(CountColour(image, QRect(n + QPoint(-9, -1), QSize(2, 3)), es), 0);
        // The tag: call sign or address and "+05" beside it.
        QVERIFY(CountColour(image, QRect(n + QPoint(9, -12), QSize(50, 26)), es) >= 20);

        const QPoint e = at(east);
        // A target at exactly the selected range lies on the full radius of 176 px, at x = 356,
        // and must still be painted.
        QVERIFY(std::abs(e.x() - (180 + 176)) <= 1 && std::abs(e.y() - 180) <= 1);
        QVERIFY(CountColour(image, QRect(e - QPoint(2, 2), QSize(5, 5)),
                            SourceColour(TrafficSource::UAT)) >= 10);
        QVERIFY(CountColour(image, QRect(at(relayed) - QPoint(2, 2), QSize(5, 5)),
                            SourceColour(TrafficSource::Relayed)) >= 10);
        // Faded: none of the full colour, but something painted there.
        const QRect staleBox(at(stale) - QPoint(2, 2), QSize(5, 5));
        QCOMPARE(CountColour(image, staleBox, es), 0);
        // The box holds 25 pixels, so fewer than 25 matches means at least one differs from this
        // dark blue by more than 10.
        QVERIFY(CountColour(image, staleBox, QColor(0x10, 0x18, 0x28), 10) < 25);
    }
};

// Supplies a main with a GUI application, which drawing text on a QImage needs.
QTEST_MAIN(TestTrafficPicture)
#include "tst_trafficpicture.moc"
