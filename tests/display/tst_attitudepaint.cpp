// The attitude indicator as a pilot sees it: frames painted into images (and into a device that
// records what is drawn) from chosen values, checked for the horizon, the red cross and its texts,
// the heading tape, the slip ball, the turn-rate bar and the status lines. Images of failed
// checks are saved under the test artefacts folder.
#include "gdl90protocol.h"
#include "ahrsdata.h"
#include "attitudegraphics.h"
#include "gdl90base.h"
#include "globals.h"
#include "recordingdevice.h"
#include "tapeclearance.h"

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

using gdl90::kDegToRad;

namespace {

// Baseline for the tests: a valid attitude with filter status 2, which by the table in
// redCrossAndFilterText gives neither a cross nor a filter text. The other fields keep the
// struct's own defaults, so a test sets just what it is about.
AttitudeSnapshot Fresh() {
    AttitudeSnapshot s;
    s.attitudeValid = true;
    s.filterStatus = 2;
    return s;
}

// The colour tests are ranges so that blending and antialiasing do not upset them. Sky needs blue
// above 200 and ground needs it below 40, so no pixel can pass as both.
bool IsSky(QRgb c) {
    return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
}
// The upper limit of 215 for red keeps the cross out, since IsRed starts above 230. Both colours
// in groundGradient_data, (199, 49, 10) and (152, 38, 7), fall inside. Narrowing these limits
// would shift what GroundStart finds.
bool IsGround(QRgb c) {
    return qRed(c) > 70 && qRed(c) < 215 && qGreen(c) < 70 && qBlue(c) < 40;
}
bool IsRed(QRgb c) {
    return qRed(c) > 230 && qGreen(c) < 40 && qBlue(c) < 40;
}
bool IsWhite(QRgb c) {
    return qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230;
}

QString Describe(QRgb c) {
    return QString("rgb(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Pixel of a point given in the indicator's base units (before the groups' extra scale).
QPoint PixelOf(int width, int height, double x, double y) {
    // The longer side spans 1600 units and the origin is the centre, with y growing downwards. On
    // 360x480 the scale is 0.3, so (-450, -600) becomes pixel (180 - 135, 240 - 180) = (45, 60).
    const double scale = std::max(width, height) / 1600.0;
    return QPoint(int(std::floor(width / 2.0 + x * scale)),
                  int(std::floor(height / 2.0 + y * scale)));
}

// The horizon's height in base units at column x, for a bank of roll and a pitch shift, as the
// rotated and scaled horizon group places it.
double HorizonY(double x, double roll, double pitch, double k) {
    // A right bank lifts the horizon on the right: 30 degrees at x = 750 gives -750 * tan 30 =
    // -433, above the centre. The pitch shift is perpendicular to the horizon, so dividing by the
    // cosine turns it into a height in the column. The group's scale k applies to the shift alone,
    // because scaling about the centre leaves a line's slope as it is.
    const double r = roll * kDegToRad;
    const double shift = 1100 * std::sin(pitch * kDegToRad);
    return -x * std::tan(r) + k * shift / std::cos(r);
}

// Thirty degrees take 800 units, about 26.7 for one degree. The result is not wrapped at north, so
// callers must pass d on the same turn as the heading: with heading 3, the tick for 350 is asked
// for as -10 and lands at -13 * 26.7 = -346.7.
double TapeX(int d, double heading) {
    return (d - heading) * 800.0 / 30.0;
}

std::unique_ptr<RecordingDevice> Record(const AttitudeSnapshot& s, int width = 360,
                                        int height = 480) {
    // The device is created before the painter, so the painter is destroyed first and has ended by
    // the time the caller reads the record. Returning moves the pointer, not the device, so the
    // painter's target stays where it is.
    auto device = std::make_unique<RecordingDevice>(width, height);
    QPainter painter(device.get());
    painter.setRenderHint(QPainter::Antialiasing);
    PaintAttitudeFrame(painter, width, height, s);
    return device;
}

// Matches the tape's labels and the digits in the heading box alike; headingTape tells the two
// apart by pen width.
bool IsTapeFont(const QFont& f) {
    return f.family() == "Courier New" && f.pointSize() == 40;
}
} // namespace

// Tests look at a frame in two ways: Paint leaves pixels in the image member, which GroundStart
// and cleanup read afterwards, while Record returns the drawing calls and leaves the image
// untouched. A test that uses Record alone therefore has no picture to save when it fails.
class TestAttitudePaint : public QObject {
    Q_OBJECT
    QImage image;

    QImage Paint(const AttitudeSnapshot& s, int width = 360, int height = 480) {
        // A new QImage holds uninitialised memory, so it is cleared before painting. The painter
        // is ended explicitly, since it must have let go of the image before the image is handed
        // out.
        image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        PaintAttitudeFrame(painter, width, height, s);
        painter.end();
        return image;
    }

    // Base-unit height of the first ground pixel from the top in the column at base unit x.
    double GroundStart(double x) {
        // Works on the frame last painted, so Paint must come first. The row is turned back into
        // units by the inverse of PixelOf, which makes one pixel the finest step: 1 unit at 1600
        // pixels but 3.3 units at 480, hence the wider tolerances for small frames.
        const int w = image.width(), h = image.height();
        const int px = PixelOf(w, h, x, 0).x();
        for (int py = 0; py < h; ++py)
            if (IsGround(image.pixel(px, py)))
                return (py - h / 2.0) * 1600.0 / std::max(w, h);
        // A column without ground gives a height far outside any tolerance used here, so the check
        // fails instead of passing by chance.
        return 1e9;
    }

private slots:
    // Qt Test calls this before each data row. Without it, a failing test that paints nothing
    // would save the picture of an earlier one under its own name.
    void init() { image = QImage(); }

    void cleanup() {
        // Also called for each data row, after it. Rows that passed, and rows that painted no
        // image, leave no file.
        if (!QTest::currentTestFailed() || image.isNull())
            return;
        const QString dir = QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/display";
        QDir().mkpath(dir);
        QString name = QString(QTest::currentTestFunction());
        // Data tags may hold spaces and commas, which are replaced for the file name: "nose up 10,
        // left" becomes "nose_up_10__left".
        if (QTest::currentDataTag())
            name += "_" + QString(QTest::currentDataTag()).replace(QRegExp("[^A-Za-z0-9.-]"), "_");
        const QString path = dir + "/" + name + ".png";
        image.save(path);
        qWarning("frame saved to %s", qPrintable(path));
    }

    // The longer side is 1600 units, so 320x480 is 1600 * 320 / 480 = 1066.7 units wide, and half
    // of that is cut to 533. The last column, k, is the shorter side divided by the longer.
    void visibleArea_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QVector<int>>("area"); // left, right, top, bottom
        QTest::addColumn<double>("k");
        QTest::newRow("320x480") << 320 << 480 << QVector<int>{-533, 533, -800, 800} << 320 / 480.0;
        QTest::newRow("480x320") << 480 << 320 << QVector<int>{-800, 800, -533, 533} << 320 / 480.0;
        QTest::newRow("360x480") << 360 << 480 << QVector<int>{-600, 600, -800, 800} << 0.75;
        QTest::newRow("square") << 500 << 500 << QVector<int>{-800, 800, -800, 800} << 1.0;
    }
    void visibleArea() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QVector<int>, area);
        QFETCH(double, k);
        const AttitudeGeometry g = AttitudeGeometryFor(width, height);
        // The inner parentheses keep the commas of the braced list from being taken as separate
        // macro arguments. The same form recurs wherever a list is compared in place.
        QCOMPARE((QVector<int>{g.left, g.right, g.top, g.bottom}), area);
        QVERIFY(std::fabs(g.k - k) < 1e-6);

        // The red cross spans exactly that area: its ends are the corners of the item.
        AttitudeSnapshot s = Fresh();
        s.attitudeValid = false;
        Paint(s, width, height);
        // The points lie two pixels in from the edges, at either end of both diagonals: in a width
        // of 360, column 357 mirrors column 2.
        for (QPoint corner : {QPoint(2, 2), QPoint(width - 3, height - 3), QPoint(2, height - 3),
                              QPoint(width - 3, 2)})
            QVERIFY2(IsRed(image.pixel(corner)), qPrintable(Describe(image.pixel(corner))));
    }

    // The indicator's two font families must come from installed monospaced fonts, not from a
    // proportional fallback that would change every label's width.
    void fontsResolve_data() {
        QTest::addColumn<QString>("family");
        QTest::newRow("ladder") << "Courier";
        QTest::newRow("tape and status") << "Courier New";
    }
    void fontsResolve() {
        QFETCH(QString, family);
        // QFont holds what was asked for, while QFontInfo tells which font it resolved to, so the
        // checks go to the latter. Black is requested, but any weight from Bold upwards is
        // accepted.
        const QFontInfo info(QFont(family, 40, QFont::Black));
        QVERIFY2(info.fixedPitch(), qPrintable(info.family()));
        QVERIFY2(info.weight() >= QFont::Bold, qPrintable(QString::number(info.weight())));
    }

    void rollTickEnds_data() {
        QTest::addColumn<float>("angle");
        QTest::addColumn<int>("outer");
        QTest::addColumn<QVector<int>>("ends");
        // The four ends are outer x, outer y, inner x, inner y, rounded rather than cut: at 20
        // degrees 720 * cos 20 = 676.6 gives 677. Halves can go either way: 705 * 0.5 = 352.5 is
        // 353 as x at 30 degrees but 352 in size as y at 60.
        const struct {
            float angle;
            int outer;
            QVector<int> ends;
        } rows[] = {
            {10, 720, {125, -709, 122, -694}}, {-10, 720, {-125, -709, -122, -694}},
            {20, 720, {246, -677, 241, -662}}, {-20, 720, {-246, -677, -241, -662}},
            {45, 720, {509, -509, 499, -499}}, {-45, 720, {-509, -509, -499, -499}},
            {30, 750, {375, -650, 353, -611}}, {-30, 750, {-375, -650, -353, -611}},
            {60, 750, {650, -375, 611, -352}}, {-60, 750, {-650, -375, -611, -352}},
        };
        for (const auto& r : rows)
            QTest::newRow(qPrintable(QString::number(r.angle))) << r.angle << r.outer << r.ends;
    }
    void rollTickEnds() {
        QFETCH(float, angle);
        QFETCH(int, outer);
        QFETCH(QVector<int>, ends);
        // The line is passed upright, from the outer radius to 705 above the centre, and comes
        // back turned by the angle. Positive angles lean to the right, so the outer end for 10
        // degrees has x = 720 * sin 10 = 125.
        int p[4];
        RotatedLinePoints(0, -outer, 0, -705, angle, p);
        QCOMPARE((QVector<int>{p[0], p[1], p[2], p[3]}), ends);
    }

    void horizon_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<float>("roll");
        QTest::addColumn<float>("pitch");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("expectedY");
        QTest::addColumn<double>("tolerance");
        // 1600 pixels square: one pixel per unit, no extra scale. The columns lie beyond the
        // wings and inside the visible area.
        QTest::newRow("level") << 1600 << 1600 << 0.0f << 0.0f << 750.0 << 0.0 << 1.5;
        // Nose up moves the horizon down the screen, to larger y: 1100 * sin 10 = 191.
        QTest::newRow("nose up 10") << 1600 << 1600 << 0.0f << 10.0f << 750.0 << 191.0 << 1.5;
        QTest::newRow("nose up 10, left")
            << 1600 << 1600 << 0.0f << 10.0f << -750.0 << 191.0 << 1.5;
        QTest::newRow("nose down 10") << 1600 << 1600 << 0.0f << -10.0f << 750.0 << -191.0 << 1.5;
        QTest::newRow("right bank 30")
            << 1600 << 1600 << 30.0f << 0.0f << 750.0 << HorizonY(750, 30, 0, 1) << 2.0;
        QTest::newRow("right bank 30, left side")
            << 1600 << 1600 << 30.0f << 0.0f << -750.0 << HorizonY(-750, 30, 0, 1) << 2.0;
        // Bank and pitch add up here: 750 * tan 20 = 273 from the bank and 95.9 / cos 20 = 102
        // from the pitch put the horizon at 375 below the centre.
        QTest::newRow("left bank 20, nose up 5")
            << 1600 << 1600 << -20.0f << 5.0f << 750.0 << HorizonY(750, -20, 5, 1) << 2.0;
        // The page's own size: the horizon group is scaled to the narrower side.
        QTest::newRow("320x480 nose up 10")
            << 320 << 480 << 0.0f << 10.0f << 500.0 << 191.0 * 320 / 480 << 5.0;
        // The bank contributes -560 * tan 15 = -150 and the pitch 0.75 * -153.1 / cos 15 = -118.9,
        // so ground is expected from -268.9 on.
        QTest::newRow("360x480 bank 15, nose down 8")
            << 360 << 480 << 15.0f << -8.0f << 560.0 << HorizonY(560, 15, -8, 0.75) << 6.0;
    }
    void horizon() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(float, roll);
        QFETCH(float, pitch);
        QFETCH(double, x);
        QFETCH(double, expectedY);
        QFETCH(double, tolerance);
        AttitudeSnapshot s = Fresh();
        s.roll = roll;
        s.pitch = pitch;
        Paint(s, width, height);
        const double y = GroundStart(x);
        QVERIFY2(std::fabs(y - expectedY) <= tolerance,
                 qPrintable(QString("ground starts at %1, expected %2").arg(y).arg(expectedY)));
        // This comes to ten pixels at any size: 10 units at 1600 pixels, 33.3 units at 480.
        // GroundStart reports just the first ground pixel, so the two points beyond the edge
        // confirm that sky lies above it and ground below.
        const double margin = 40 * 1600.0 / std::max(width, height) / 4;
        const QPoint above = PixelOf(width, height, x, expectedY - margin);
        const QPoint below = PixelOf(width, height, x, expectedY + margin);
        QVERIFY2(IsSky(image.pixel(above)), qPrintable(Describe(image.pixel(above))));
        QVERIFY2(IsGround(image.pixel(below)), qPrintable(Describe(image.pixel(below))));
    }

    void groundGradient_data() {
        // Depth is in units below the level horizon, and at 1600x1600 a unit is one pixel. The
        // first row stays 20 below so that the blended edge of the horizon is not sampled.
        QTest::addColumn<double>("depth");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("at the horizon") << 20.0 << QColor(199, 49, 10);
        QTest::newRow("700 below") << 700.0 << QColor(152, 38, 7);
    }
    void groundGradient() {
        QFETCH(double, depth);
        QFETCH(QColor, colour);
        Paint(Fresh(), 1600, 1600);
        const QRgb c = image.pixel(PixelOf(1600, 1600, 750, depth));
        // Each channel may differ by 3, which allows for rounding in the gradient.
        QVERIFY2(std::abs(qRed(c) - colour.red()) <= 3 &&
                     std::abs(qGreen(c) - colour.green()) <= 3 &&
                     std::abs(qBlue(c) - colour.blue()) <= 3,
                 qPrintable(Describe(c)));
    }

    void localZeroIsSubtracted() {
        auto gdl = std::make_unique<CGDL90>(0);
        // AHRSData is not given a receiver, so the global must point to this one before ahrs is
        // created and its zero is taken.
        pGDL = gdl.get();
        AHRSData ahrs;
        gdl->roll = 20;
        gdl->pitch = 10;
        // The time must be current, or the attitude would count as stale and the red cross would
        // be drawn over the frame being measured.
        gdl->lastAttitudeTime = gdl->Now();
        gdl->filterStatus = 2;
        ahrs.localZeroAttitude();
        // The zero was taken at roll 20 and pitch 10, so these values should show as roll 0 and
        // pitch 5.
        gdl->roll = 20;
        gdl->pitch = 15;
        const AttitudeSnapshot s = TakeAttitudeSnapshot(*gdl, &ahrs);
        // Cleared before the checks, because a failing QVERIFY returns from the function at once
        // and would leave the global pointing to a destroyed receiver.
        pGDL = nullptr;
        Paint(s, 1600, 1600);
        // Level and 5 degrees nose up, both sides alike.
        const double expected = 1100 * std::sin(5 * kDegToRad);
        QVERIFY2(std::fabs(GroundStart(750) - expected) <= 1.5,
                 qPrintable(QString::number(GroundStart(750))));
        QVERIFY2(std::fabs(GroundStart(-750) - expected) <= 1.5,
                 qPrintable(QString::number(GroundStart(-750))));
    }

    // The cross appears when the attitude is invalid or the filter status is 0 or 1. The text
    // depends on the status alone, so a stale attitude with status 2 or 255 has a cross but no
    // text, and other values, negative ones included, add nothing.
    void redCrossAndFilterText_data() {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("filterStatus");
        QTest::addColumn<bool>("cross");
        QTest::addColumn<QString>("text");
        QTest::newRow("fresh, filter 2") << true << 2 << false << QString();
        QTest::newRow("fresh, no status") << true << 255 << false << QString();
        QTest::newRow("fresh, filter 254") << true << 254 << false << QString();
        QTest::newRow("fresh, negative") << true << -1 << false << QString();
        QTest::newRow("fresh, acquiring") << true << 0 << true << QString("Acquiring GPS");
        QTest::newRow("fresh, calibrating") << true << 1 << true << QString("Calibrating");
        QTest::newRow("stale, filter 2") << false << 2 << true << QString();
        QTest::newRow("stale, no status") << false << 255 << true << QString();
        QTest::newRow("stale, calibrating") << false << 1 << true << QString("Calibrating");
        QTest::newRow("stale, acquiring") << false << 0 << true << QString("Acquiring GPS");
    }
    void redCrossAndFilterText() {
        QFETCH(bool, valid);
        QFETCH(int, filterStatus);
        QFETCH(bool, cross);
        QFETCH(QString, text);
        AttitudeSnapshot s = Fresh();
        s.attitudeValid = valid;
        s.filterStatus = filterStatus;

        Paint(s);
        // One point on each diagonal, in the sky and in the ground.
        for (QPoint p : {PixelOf(360, 480, -450, -600), PixelOf(360, 480, 450, 600),
                         PixelOf(360, 480, 450, -600)})
            QVERIFY2(IsRed(image.pixel(p)) == cross, qPrintable(Describe(image.pixel(p))));

        // The pixels show that a cross is there; the record shows that it is made of two lines and
        // no more, and which text goes with it.
        auto device = Record(s);
        QStringList yellowTexts;
        int redLines = 0;
        for (const RecordedText& t : device->recorded()->texts)
            if (t.pen.color() == QColor(255, 255, 0))
                yellowTexts << t.text;
        for (const RecordedShape& l : device->recorded()->lines)
            if (l.pen.color() == QColor(255, 0, 0)) {
                // In units a 360x480 frame is 1200 by 1600, so each line must run from corner to
                // corner. Absolute values are compared, as the direction of drawing does not
                // matter.
                ++redLines;
                QCOMPARE(std::fabs(l.line.dx()), 1200.0);
                QCOMPARE(std::fabs(l.line.dy()), 1600.0);
            }
        QCOMPARE(redLines, cross ? 2 : 0);
        QCOMPARE(yellowTexts, text.isEmpty() ? QStringList() : QStringList{text});
    }

    void staleAttitudeByReceiverClock_data() {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("cross");
        // The limit is inclusive: an attitude 2000 ms old is still shown, and one more millisecond
        // makes it stale. The age of -1 stands for a receiver whose attitude time is still 0.
        QTest::newRow("just now") << qint64(0) << false;
        QTest::newRow("2000 ms") << qint64(2000) << false;
        QTest::newRow("2001 ms") << qint64(2001) << true;
        QTest::newRow("never") << qint64(-1) << true;
    }
    void staleAttitudeByReceiverClock() {
        QFETCH(qint64, age);
        QFETCH(bool, cross);
        const TimeMs now = 1700000000000;
        CGDL90 gdl(0);
        // The clock is frozen at a fixed time, so the age is exact and a slow run cannot push the
        // 2000 ms row over the limit.
        gdl.SetClock([now] { return now; });
        gdl.lastAttitudeTime = age < 0 ? 0 : now - age;
        gdl.filterStatus = 2;
        const AttitudeSnapshot s = TakeAttitudeSnapshot(gdl, nullptr);
        Paint(s);
        const QPoint p = PixelOf(360, 480, -450, -600);
        QVERIFY2(IsRed(image.pixel(p)) == cross, qPrintable(Describe(image.pixel(p))));
    }

    // Degrees in labelled and minor run on past north so that TapeX can place them, while labels
    // holds the wrapped text: -10 reads "350", 370 reads "10", and both 0 and 360 read "360". The
    // box follows its own rule and shows "0" for heading 0.
    void headingTape_data() {
        QTest::addColumn<float>("heading");
        QTest::addColumn<QVector<int>>("labelled");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QVector<int>>("minor");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("hidden"); // the label left out beside the box
        QTest::newRow("3.0") << 3.0f << QVector<int>{0, -10, -20, 10, 20, 30}
                             << QStringList{"360", "350", "340", "10", "20", "30"}
                             << QVector<int>{-5, -15, -25, 5, 15, 25} << "3" << "360";
        QTest::newRow("359.6") << 359.6f << QVector<int>{350, 340, 330, 360, 370, 380}
                               << QStringList{"350", "340", "330", "360", "10", "20"}
                               << QVector<int>{355, 345, 335, 365, 375, 385} << "360" << "360";
        QTest::newRow("0.0") << 0.0f << QVector<int>{0, -10, -20, 10, 20, 30}
                             << QStringList{"360", "350", "340", "10", "20", "30"}
                             << QVector<int>{-5, -15, -25, 5, 15, 25} << "0" << "360";
        QTest::newRow("184.4") << 184.4f << QVector<int>{180, 170, 160, 190, 200, 210}
                               << QStringList{"180", "170", "160", "190", "200", "210"}
                               << QVector<int>{175, 165, 155, 185, 195, 205} << "184" << "180";
        // The heading is the largest float below one half. Rounding by adding 0.5 in float
        // arithmetic would give exactly 1.0 and so a box of "1"; the right answer is "0".
        QTest::newRow("just under 0.5") << 0.49999997f << QVector<int>{0, -10, -20, 10, 20, 30}
                                        << QStringList{"360", "350", "340", "10", "20", "30"}
                                        << QVector<int>{-5, -15, -25, 5, 15, 25} << "0"
                                        << "360";
    }
    void headingTape() {
        QFETCH(float, heading);
        QFETCH(QVector<int>, labelled);
        QFETCH(QStringList, labels);
        QFETCH(QVector<int>, minor);
        QFETCH(QString, box);
        QFETCH(QString, hidden);
        AttitudeSnapshot s = Fresh();
        s.heading = heading;
        auto device = Record(s);
        const RecordingEngine& r = *device->recorded();

        QStringList boxTexts;
        QVector<RecordedText> tapeLabels;
        for (const RecordedText& t : r.texts) {
            if (!IsTapeFont(t.font))
                continue;
            // Box digits are drawn with a pen 2 wide, which separates them from the tape's labels
            // in the same font.
            if (t.pen.width() == 2)
                boxTexts << t.text;
            else
                tapeLabels << t;
        }
        QCOMPARE(boxTexts, QStringList{box});
        // One label fewer than listed, since the one beside the box is left out.
        QCOMPARE(tapeLabels.size(), labels.size() - 1);
        for (int i = 0; i < labels.size(); ++i) {
            // Distance alone does not decide which label is missing: at 184.4 the label 180 is 117
            // units off and hidden, while 190 is 149 units off and must still be found.
            if (labels[i] == hidden && std::fabs(TapeX(labelled[i], heading)) < 200) {
                QVERIFY(std::none_of(tapeLabels.begin(), tapeLabels.end(),
                                     [&](const RecordedText& t) { return t.text == hidden &&
                                         std::fabs(t.centreX()) < 200; }));
                continue;
            }
            const double x = TapeX(labelled[i], heading);
            const auto found =
                std::find_if(tapeLabels.begin(), tapeLabels.end(), [&](const RecordedText& t) {
                    // Text and place must both match. The centre may be off by 15 per cent of the
                    // label's width plus 2 units, while neighbouring labels stand 266.7 units
                    // apart.
                    return t.text == labels[i] && std::fabs(t.centreX() - x) <= 0.15 * t.width + 2;
                });
            QVERIFY2(found != tapeLabels.end(),
                     qPrintable(QString("no \"%1\" near x = %2").arg(labels[i]).arg(x)));
        }

        // Minor ticks start below the tape's top edge; major ones at it.
        const double tapeTop = AttitudeGeometryFor(360, 480).T;
        QVector<double> minorX, majorX;
        for (const RecordedShape& l : r.lines) {
            // Pen width 15 with a flat cap picks the tape's ticks out of all recorded lines.
            if (l.pen.width() != 15 || l.pen.capStyle() != Qt::FlatCap)
                continue;
            if (l.line.y1() == int(tapeTop + 25))
                minorX << l.line.x1();
            else if (l.line.y1() == int(tapeTop))
                majorX << l.line.x1();
        }
        // The sizes are compared first, because a mismatch returns here and keeps the loop from
        // reading past the end. Ticks are then compared by index, so the table must list them in
        // the order they are drawn.
        QCOMPARE(minorX.size(), minor.size());
        for (int i = 0; i < minor.size(); ++i)
            QVERIFY2(std::fabs(minorX[i] - TapeX(minor[i], heading)) <= 1,
                     qPrintable(QString("minor tick %1 at %2").arg(minor[i]).arg(minorX[i])));
        // The hidden label keeps its tick: six major ticks go with five labels.
        QCOMPARE(majorX.size(), labelled.size());
    }

    void headingBoxCoversTheTapeCentre() {
        AttitudeSnapshot s = Fresh();
        s.heading = 90;
        Paint(s);
        // Shaded sky left of the box, black inside it (away from its digits).
        const QRgb shaded = image.pixel(PixelOf(360, 480, -400, -790));
        QVERIFY2(qBlue(shaded) > 150 && qBlue(shaded) < 230 && qRed(shaded) < 40,
                 qPrintable(Describe(shaded)));
        // Eighty units square, roughly 25 pixels each way at this size. The white of the digits
        // falls inside it too, which is why a third of the pixels being black is enough.
        const QRect boxArea(PixelOf(360, 480, -40, -780), PixelOf(360, 480, 40, -700));
        int black = 0;
        for (int y = boxArea.top(); y <= boxArea.bottom(); ++y)
            for (int x = boxArea.left(); x <= boxArea.right(); ++x)
                black += qRed(image.pixel(x, y)) < 20 && qBlue(image.pixel(x, y)) < 20;
        QVERIFY2(black > boxArea.width() * boxArea.height() / 3,
                 qPrintable(QString::number(black)));
    }

    void tapeStandsClear_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        for (QSize size : {QSize(360, 480), QSize(480, 360), QSize(800, 480), QSize(1280, 720),
                           QSize(240, 320), QSize(360, 290)})
            QTest::newRow(qPrintable(QString("%1x%2").arg(size.width()).arg(size.height())))
                << size.width() << size.height();
    }
    // In any shape the roll pointer and the roll scale stand clear of the tape, the heading box
    // holds its digits with room, and no label touches the box.
    void tapeStandsClear() {
        QFETCH(int, width);
        QFETCH(int, height);
        const QStringList faults = tapeclearance::Faults(width, height);
        // Faults does not go through Paint, so image is still null here. A frame is painted for
        // the failing case just to give cleanup something to save.
        if (!faults.isEmpty())
            image = tapeclearance::PaintFrame(width, height, 7.5f);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 8).join("\n")));
    }

    // Portrait items keep the tape where it always was; wider than high, it shrinks with the
    // short side and the groups stay below it.
    void landscapeScalesTheTape() {
        const AttitudeGeometry portrait = AttitudeGeometryFor(360, 480);
        QCOMPARE(portrait.ts, 1.0f);
        // The images in this test are never painted on; TapeLayoutFor merely needs a paint device
        // to lay out for.
        QImage device(360, 480, QImage::Format_ARGB32_Premultiplied);
        const TapeLayout p = TapeLayoutFor(portrait, &device);
        QCOMPARE(p.groupScale, portrait.k);
        QCOMPARE(p.B, int(portrait.T + 20 + p.h + 5 + 15));

        const AttitudeGeometry wide = AttitudeGeometryFor(800, 480);
        QImage wideDevice(800, 480, QImage::Format_ARGB32_Premultiplied);
        const TapeLayout w = TapeLayoutFor(wide, &wideDevice);
        QCOMPARE(wide.ts, wide.k);
        QVERIFY2(w.h < p.h, qPrintable(QString("%1 %2").arg(w.h).arg(p.h)));
        QVERIFY(w.groupScale < wide.k);
        // Heights above the centre are negative, so -filterTextTop is the room above the centre up
        // to that text, and the scaled group has to end short of it.
        QVERIFY(756 * w.groupScale < -w.filterTextTop);
    }

    // A tick of the repaint timer asks for a frame only when something drawn has changed:
    // attitude, status, the receiver's clock making the attitude stale, or the item's size.
    void repaintsOnlyWhatChanged() {
        CGDL90 gdl(0);
        qint64 now = 100000;
        // The clock captures now by reference, so adding to the variable moves the receiver's time
        // on without waiting.
        gdl.SetClock([&now] { return now; });
        gdl.lastAttitudeTime = now;
        gdl.filterStatus = 2;
        CGDL90Base* saved = pGDL;
        pGDL = &gdl;
        AttitudeGraphics item;
        item.stopRender();
        item.setSize(QSizeF(360, 480));
        // Painting is what brings the item up to date: after each change RepaintIfChanged is
        // expected to return true before this call and false after it.
        const auto paintOnce = [&item] {
            QImage frame(int(item.width()), int(item.height()),
                         QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::transparent);
            QPainter painter(&frame);
            item.paint(&painter);
            return frame;
        };
        QVERIFY(item.RepaintIfChanged()); // nothing painted yet
        const QImage first = paintOnce();
        QVERIFY(!item.RepaintIfChanged());
        now += 1000; // still fresh
        QVERIFY(!item.RepaintIfChanged());
        QCOMPARE(paintOnce(), first);
        {
            // The heading is written under the receiver's mutex, and the block releases it before
            // the item looks at the receiver again.
            QMutexLocker lock(&gdl.attitudeMutex);
            gdl.heading = 12;
        }
        QVERIFY(item.RepaintIfChanged());
        QVERIFY(paintOnce() != first);
        QVERIFY(!item.RepaintIfChanged());
        gdl.hdopValid = true;
        QVERIFY(item.RepaintIfChanged());
        paintOnce();
        // With the 1000 ms added earlier this passes the 2000 ms limit, so time alone, with no new
        // data, must call for a frame.
        now += 1001; // 2001 ms since the attitude: the red cross
        QVERIFY(item.RepaintIfChanged());
        paintOnce();
        QVERIFY(!item.RepaintIfChanged());
        item.setSize(QSizeF(480, 360));
        QVERIFY(item.RepaintIfChanged());
        pGDL = saved;
    }

    // The ball is 50 wide, so centred means a left edge of -25. It moves 70 units for each 9.81,
    // against the sign of the value: 98.1 gives -25 - 700 = -725, and -98.1 gives 675.
    void slipBall_data() {
        QTest::addColumn<float>("lateralAccel");
        QTest::addColumn<int>("left");
        QTest::newRow("centred") << 0.0f << -25;
        QTest::newRow("0.1 g") << 9.81f << -95;
        QTest::newRow("one g") << 98.1f << -725;
        QTest::newRow("-one g") << -98.1f << 675;
    }
    void slipBall() {
        QFETCH(float, lateralAccel);
        QFETCH(int, left);
        AttitudeSnapshot s = Fresh();
        s.lateralAccel = lateralAccel;
        auto device = Record(s);
        const auto& ellipses = device->recorded()->ellipses;
        QCOMPARE(ellipses.size(), 1);
        QCOMPARE(ellipses[0].rect, QRectF(left, 710, 50, 50));

        // In the picture the aircraft group is scaled to the narrower side.
        Paint(s);
        // The record is in the group's own units, but pixels include its scale of 360 / 480 =
        // 0.75. For one g the centre (-700, 735) becomes (-525, 551), which is still inside the
        // frame.
        const QPoint centre = PixelOf(360, 480, (left + 25) * 0.75, 735 * 0.75);
        QVERIFY2(IsWhite(image.pixel(centre)), qPrintable(Describe(image.pixel(centre))));
    }

    // The bar has 100 units for each unit of rate and grows from the centre, to negative x for
    // positive rates. A rate of 0 still draws one bar, of no width.
    void turnRateBar_data() {
        QTest::addColumn<float>("turnRate");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("standard rate right") << 3.0f << -300 << 0;
        QTest::newRow("half rate left") << -1.5f << 0 << 150;
        QTest::newRow("none") << 0.0f << 0 << 0;
        QTest::newRow("double rate right") << 6.0f << -600 << 0;
        // Rates the unit's saturated fields can carry: the bar runs off its side of the item.
        QTest::newRow("far beyond, right") << 2.0e8f << -INT_MAX << 0;
        QTest::newRow("far beyond, left") << -2.0e8f << 0 << INT_MAX;
    }
    void turnRateBar() {
        QFETCH(float, turnRate);
        QFETCH(int, from);
        QFETCH(int, to);
        AttitudeSnapshot s = Fresh();
        s.turnRate = turnRate;
        auto device = Record(s);
        QVector<QRectF> bars;
        for (const RecordedShape& r : device->recorded()->rects)
            if (r.pen.color() == QColor(127, 127, 127))
                bars << r.rect;
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars[0].left(), double(from));
        QCOMPARE(bars[0].right(), double(to));
        QCOMPARE(bars[0].height(), 15.0);

        // Standard-rate marks stand at either end of a full bar.
        QVector<double> marks;
        for (const RecordedShape& l : device->recorded()->lines)
            if (l.pen.color() == QColor(253, 253, 103) && l.pen.width() == 8) {
                marks << l.line.x1();
                QCOMPARE(l.line.y1(), bars[0].top());
            }
        // The marks are at 300 on both sides, where the bar for a rate of 3 ends, and the left one
        // is drawn first.
        QCOMPARE(marks, (QVector<double>{-300, 300}));
    }

    void statusLines_data() {
        QTest::addColumn<bool>("deviceInfo");
        QTest::addColumn<int>("bootMode");
        QTest::addColumn<bool>("hdopValid");
        QTest::addColumn<int>("fix");
        QTest::addColumn<QStringList>("white");
        QTest::addColumn<QStringList>("black");
        // "Running boot" needs boot mode 0 together with valid device information, as mode 0 alone
        // shows nothing. ", WAAS" follows the HDOP for fix state 2, but not for 0 or 1.
        QTest::newRow("none") << false << 0 << false << 2 << QStringList() << QStringList();
        QTest::newRow("WAAS") << false << 0 << true << 2 << QStringList{"HDOP: 1.2, WAAS"}
                              << QStringList();
        QTest::newRow("fix") << true << 1 << true << 1 << QStringList{"HDOP: 1.2"} << QStringList();
        QTest::newRow("boot") << true << 0 << false << 1 << QStringList()
                              << QStringList{"Running boot"};
        QTest::newRow("boot and HDOP")
            << true << 0 << true << 0 << QStringList{"HDOP: 1.2"} << QStringList{"Running boot"};
        QTest::newRow("boot mode without device info")
            << false << 0 << true << 2 << QStringList{"HDOP: 1.2, WAAS"} << QStringList();
    }
    void statusLines() {
        QFETCH(bool, deviceInfo);
        QFETCH(int, bootMode);
        QFETCH(bool, hdopValid);
        QFETCH(int, fix);
        QFETCH(QStringList, white);
        QFETCH(QStringList, black);
        AttitudeSnapshot s = Fresh();
        s.deviceInfoValid = deviceInfo;
        s.bootMode = bootMode;
        s.hdopValid = hdopValid;
        // The value is held in tenths, so 12 is shown as 1.2.
        s.hdopTimes10 = 12;
        s.gpsFixState = fix;
        auto device = Record(s);
        QStringList whiteTexts, blackTexts;
        // A line that is not drawn keeps height 0, which lies above the drawn ones, so the maximum
        // further down picks whichever line is present.
        double whiteY = 0, blackY = 0;
        for (const RecordedText& t : device->recorded()->texts) {
            // Point size 45 singles out the status lines, and both start at -600, the left edge of
            // a 360x480 frame.
            if (t.font.pointSize() != 45)
                continue;
            if (t.pen.color() == Qt::white) {
                whiteTexts << t.text;
                whiteY = t.baseline.y();
                QCOMPARE(t.baseline.x(), -600.0);
            } else if (t.pen.color() == Qt::black) {
                blackTexts << t.text;
                blackY = t.baseline.y();
                QCOMPARE(t.baseline.x(), -600.0);
            }
        }
        QCOMPARE(whiteTexts, white);
        QCOMPARE(blackTexts, black);
        // The boot line sits at the bottom; the HDOP line moves up above it.
        if (!white.isEmpty() && !black.isEmpty())
            QVERIFY(whiteY < blackY);
        if (!white.isEmpty() || !black.isEmpty())
            QVERIFY(std::max(whiteY, blackY) > 700);
    }
};

int main(int argc, char** argv) {
    // Fonts and text drawing need a QGuiApplication, so it is created before the tests run. The
    // result of qExec becomes the exit code: 0 when all have passed, otherwise non-zero.
    QGuiApplication app(argc, argv);
    TestAttitudePaint test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_attitudepaint.moc"
