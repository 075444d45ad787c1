// The link and traffic pages' models against vextral-sim with the receiver's worker threads and
// the real clock: the link sentence follows the unit (attitude live, no attitude sentences,
// silence), the traffic copy holds the simulated targets where their paths put them, and the
// traffic plan view in a window paints the target 5 NM north where the scenario puts it.
#include "flightpaths.h"
#include "gdl90base.h"
#include "gdl90protocol.h"
#include "linkstatus.h"
#include "simprocess.h"
#include "trafficview.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

// North and east offsets in NM from the first position to the second, flat earth.
QPointF OffsetNm(double lat1Deg, double lon1Deg, double lat2Deg, double lon2Deg) {
    const double north = (lat2Deg - lat1Deg) * 60.0;
    const double east = std::remainder(lon2Deg - lon1Deg, 360.0) * 60.0 *
                        std::cos((lat1Deg + lat2Deg) / 2 * gdl90::kDegToRad);
    return QPointF(north, east);
}

// The time (ms since the unit started, within its first two minutes) at which a simulated path
// passes closest to a position in radians, and how far from it it passes.
qint64 ClosestTime(const std::function<sim::AircraftState(qint64)>& path, double latRad,
                   double lonRad, double* distanceNm) {
    qint64 best = 0;
    *distanceNm = 1e9;
    for (qint64 t = 0; t <= 120000; t += 10) {
        const sim::AircraftState s = path(t);
        const QPointF d = OffsetNm(s.latitudeDeg, s.longitudeDeg, latRad / gdl90::kDegToRad,
                                   lonRad / gdl90::kDegToRad);
        const double nm = std::hypot(d.x(), d.y());
        if (nm < *distanceNm) {
            *distanceNm = nm;
            best = t;
        }
    }
    return best;
}

int CountColour(const QImage& image, const QRect& box, const QColor& colour) {
    int n = 0;
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <=
                40)
                ++n;
        }
    return n;
}
// Pixels painted in `colour` over the plan view's background at 40 % cover or more, as the
// edges of small antialiased text are.
int CountTinted(const QImage& image, const QRect& box, const QColor& colour) {
    const QColor background(0x10, 0x18, 0x28);
    const double dr = colour.red() - background.red(), dg = colour.green() - background.green(),
                 db = colour.blue() - background.blue();
    const double d2 = dr * dr + dg * dg + db * db;
    int n = 0;
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            const double vr = c.red() - background.red(), vg = c.green() - background.green(),
                         vb = c.blue() - background.blue();
            const double cover = (vr * dr + vg * dg + vb * db) / d2;
            const double rest = std::hypot(vr - cover * dr, vg - cover * dg, vb - cover * db);
            if (cover >= 0.4 && rest < 30)
                ++n;
        }
    return n;
}
} // namespace

class PagesSimTest : public QObject {
    Q_OBJECT
private slots:
    void linkSentenceFollowsTheUnit_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("live") << QStringList() << "Attitude live";
        QTest::newRow("no attitude sentences")
            << QStringList{"--no-attitude-sentences"} << "The unit sends no attitude sentences";
        QTest::newRow("calibrating")
            << QStringList{"--filter-status", "1"} << "AHRS filter calibrating";
    }
    void linkSentenceFollowsTheUnit() {
        QFETCH(QStringList, options);
        QFETCH(QString, sentence);
        CGDL90 gdl(0);
        gdl.OpenPort();
        gdl.Start();
        LinkStatus status;
        status.setReceiver(&gdl);
        status.setRunning(true);
        SimProcess sim;
        QVERIFY(sim.Start(gdl.BoundPort(), options));
        // Generous: the page refreshes once a second, the unit's status once a second.
        QTRY_VERIFY_WITH_TIMEOUT(status.sentence() == sentence, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(status.unitLine().startsWith("Unit at 127.0.0.1 port"), 5000);
        QVERIFY(status.details().join('\n').contains("Datagrams"));
        // The unit stops: the sentence turns to the silence.
        QVERIFY(sim.Stop());
        QTRY_VERIFY_WITH_TIMEOUT(status.sentence().startsWith("No datagram for"), 15000);
    }

    void trafficCopyHoldsTheSimulatedTargets() {
        CGDL90 gdl(0);
        gdl.OpenPort();
        gdl.Start();
        TrafficView view;
        view.setReceiver(&gdl);
        view.setRunning(true);
        SimProcess sim;
        QVERIFY(sim.Start(gdl.BoundPort(), {"--scenario", "traffic"}));
        const int n = int(sim::simTargets().size());
        QTRY_VERIFY_WITH_TIMEOUT(view.ownshipKnown() && view.rows().size() == n, 15000);
        // Every target in the list at the distance its path gives, give or take the distance
        // flown in a few seconds and the ownship's own turn.
        for (const sim::SimTarget& t : sim::simTargets()) {
            bool found = false;
            for (const QVariant& row : view.rows()) {
                const QVariantMap m = row.toMap();
                if (m["name"].toString() != QString::fromLatin1(t.callsign))
                    continue;
                found = true;
                const double nm = m["distance"].toString().section(' ', 0, 0).toDouble();
                QVERIFY2(std::abs(nm - t.startRangeNm) < 2.0,
                         qPrintable(QString("%1 at %2 NM").arg(t.callsign).arg(nm)));
            }
            QVERIFY2(found, t.callsign);
        }
        QVERIFY(sim.Stop());
    }

    // The target the traffic scenarios start 5 NM north of the own aircraft and 500 ft above
    // it, painted by the page's item in a window: its chevron where its range and bearing put
    // it, pointing along its track, in its source's colour, with its tag beside it.
    void trafficPageShowsTheNorthTarget_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("source");
        QTest::newRow("GDL90 traffic reports") << "traffic" << int(TrafficSource::ES1090);
        QTest::newRow("UAT reports") << "uat-traffic" << int(TrafficSource::UAT);
    }
    void trafficPageShowsTheNorthTarget() {
        QFETCH(QString, scenario);
        QFETCH(int, source);
        sim::Scenario simScenario;
        QVERIFY(sim::scenarioFromName(scenario, &simScenario));
        std::size_t index = sim::simTargets().size();
        for (std::size_t i = 0; i < sim::simTargets().size(); ++i)
            if (sim::simTargets()[i].startRangeNm == 5 && sim::simTargets()[i].startBearingDeg == 0)
                index = i;
        QVERIFY(index < sim::simTargets().size());
        const sim::SimTarget& target = sim::simTargets()[index];
        const QString name = QString::fromLatin1(target.callsign);

        CGDL90 gdl(0);
        gdl.OpenPort();
        gdl.Start();
        QQuickWindow window;
        window.resize(360, 480);
        TrafficView view(window.contentItem());
        view.setSize(QSizeF(360, 480));
        view.setReceiver(&gdl);
        view.setRunning(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SimProcess sim;
        QVERIFY(sim.Start(gdl.BoundPort(), {"--scenario", scenario}));
        auto row = [&] {
            for (const QVariant& r : view.rows())
                if (r.toMap()["name"].toString() == name)
                    return r.toMap();
            return QVariantMap();
        };
        // Generous: a loaded core may take seconds to start the unit; the copy is taken twice a
        // second. The call sign comes with the first report (a long one in UAT).
        QTRY_VERIFY_WITH_TIMEOUT(view.ownshipKnown() && !row().isEmpty(), 15000);
        view.setRunning(false); // the picture below is painted from this copy
        QVERIFY(sim.Stop());
        QCOMPARE(row()["altitude"].toString(), QString("+05"));

        const TrafficCopy& copy = view.Copy();
        const GDL90Target* painted = nullptr;
        for (const GDL90Target& t : copy.targets)
            if (t.Address() == target.address)
                painted = &t;
        QVERIFY(painted && painted->positionValid && painted->trackValid);
        // Both positions lie on the simulated paths, at moments within a report of each other.
        double off = 0;
        const qint64 at = ClosestTime([&](qint64 ms) { return sim::pathStateAt(target, ms); },
                                      painted->latitude, painted->longitude, &off);
        QVERIFY2(off < 0.02, qPrintable(QString("target %1 NM off its path").arg(off)));
        const qint64 ownAt =
            ClosestTime([&](qint64 ms) { return sim::ownshipStateAt(simScenario, ms); },
                        copy.ownship.latitude, copy.ownship.longitude, &off);
        QVERIFY2(off < 0.02, qPrintable(QString("ownship %1 NM off its path").arg(off)));
        QVERIFY2(std::abs(at - ownAt) <= 2500,
                 qPrintable(QString("%1 ms, %2 ms").arg(at).arg(ownAt)));
        // The page places it where the scenario has it at that moment, and that is still about
        // 5 NM north (the own aircraft turns within a mile of its start, the target crosses at
        // 105 kt).
        const sim::AircraftState own = sim::ownshipStateAt(simScenario, at);
        const sim::AircraftState there = sim::pathStateAt(target, at);
        const QPointF simulated =
            OffsetNm(own.latitudeDeg, own.longitudeDeg, there.latitudeDeg, there.longitudeDeg);
        const RelativePosition rel =
            RelativeTo(copy.ownship, painted->latitude, painted->longitude);
        QVERIFY2(std::hypot(rel.northNm - simulated.x(), rel.eastNm - simulated.y()) < 0.1,
                 qPrintable(QString("%1 NM north, %2 NM east").arg(rel.northNm).arg(rel.eastNm)));
        QVERIFY2(std::hypot(rel.northNm - 5, rel.eastNm) < 1.5,
                 qPrintable(QString("%1 NM north, %2 NM east").arg(rel.northNm).arg(rel.eastNm)));

        const QImage image = window.grabWindow();
        QDir().mkpath(QStringLiteral(VEXTRAL_TEST_ARTIFACTS) + "/e2e");
        image.save(QStringLiteral(VEXTRAL_TEST_ARTIFACTS "/e2e/traffic_%1.png").arg(scenario));
        const qreal dpr = image.devicePixelRatio();
        // North up, the own aircraft in the middle, the range (10 NM) 4 px inside the edge of
        // the narrower side.
        QCOMPARE(view.rangeNm(), 10);
        const double pxPerNm = (360.0 / 2 - 4) / 10;
        const QPointF centre =
            QPointF(180 + rel.eastNm * pxPerNm, 240 - rel.northNm * pxPerNm) * dpr;
        const QPoint c = centre.toPoint();
        const QColor colour = SourceColour(TrafficSource(source));
        QVERIFY2(CountColour(image, QRect(c - QPoint(2, 2), QSize(5, 5)), colour) >= 8,
                 qPrintable(QString("no chevron at %1,%2").arg(c.x()).arg(c.y())));
        // Along the track: the tip ahead of the centre is painted, the notch behind it is not.
        const QPointF along(std::sin(target.trackDeg * gdl90::kDegToRad),
                            -std::cos(target.trackDeg * gdl90::kDegToRad));
        const QPoint tip = (centre + along * 6 * dpr).toPoint();
        const QPoint notch = (centre - along * 4 * dpr).toPoint();
        QVERIFY(CountColour(image, QRect(tip - QPoint(1, 1), QSize(3, 3)), colour) >= 2);
        QCOMPARE(CountColour(image, QRect(notch, QSize(1, 1)), colour), 0);
        // Its tag to the right of it: the call sign above the lead line, "+05" below it.
        const int nameTag = CountTinted(image, QRect(c + QPoint(9, -12), QSize(60, 10)), colour);
        const int altitudeTag = CountTinted(image, QRect(c + QPoint(9, 2), QSize(60, 10)), colour);
        QVERIFY2(nameTag >= 60 && altitudeTag >= 25,
                 qPrintable(QString("tag pixels %1 and %2").arg(nameTag).arg(altitudeTag)));
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    PagesSimTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pages_sim.moc"
