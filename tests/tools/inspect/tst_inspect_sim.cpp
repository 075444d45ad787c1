// gdl90-inspect listening to vextral-sim flying a traffic scenario on loopback: the ownship and
// every simulated target it reports lie on the simulated paths, with their call signs, altitudes,
// speeds and tracks, and the dead-reckoned positions stay on the same paths.
#include "gdl90protocol.h"
#include "flightpaths.h"
#include "inspectprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <functional>

using gdl90::kDegToRad;

namespace {

// Checks the inspector end to end against the simulator's own motion model, which this test calls
// directly for the expected values. Each data row names a scenario; the simulator process flies it
// towards the port the inspector listens on, and the inspector's state line is then compared with
// the simulated aircraft. Positions in that state carry no simulation time that the test reads, so
// ClosestTime searches the path for the best match, and its distance becomes the error to judge.
// The inspector has to be listening before the simulator starts, because its port is an argument
// of that run.
const QString kTool = QStringLiteral(VEXTRAL_BIN_DIR "/gdl90-inspect");
constexpr qint64 kScanEndMs = 9000; // beyond the simulated run and its start-up

// Flat approximation for points close together: a degree of latitude counts as 60 NM, and a degree
// of longitude shrinks with the cosine of the mean latitude. At 60 N, 0.01 degree of longitude is
// 0.01 * 60 * 0.5 = 0.3 NM. Longitudes are not wrapped, so both points must lie on the same side
// of the 180th meridian.
double DistanceNm(double lat1, double lon1, double lat2, double lon2) {
    const double dNorth = (lat2 - lat1) * 60.0;
    const double dEast = (lon2 - lon1) * 60.0 * std::cos((lat1 + lat2) / 2 * kDegToRad);
    return std::hypot(dNorth, dEast);
}

// The time of the simulated run at which the path passes closest to the position.
qint64 ClosestTime(const std::function<sim::AircraftState(qint64)>& path, double lat, double lon,
                   double* distanceNm) {
    // If no sample beats the starting distance, as with a NaN position, the result is time 0 and
    // 1e9 NM, which fails the callers' limits.
    qint64 best = 0;
    double bestDistance = 1e9;
    // The 5 ms step keeps the sampling error far below those limits: at 360 kt an aircraft covers
    // 0.1 NM a second, so 0.0005 NM a step.
    for (qint64 t = 0; t <= kScanEndMs; t += 5) {
        const sim::AircraftState s = path(t);
        const double d = DistanceNm(s.latitudeDeg, s.longitudeDeg, lat, lon);
        if (d < bestDistance) {
            bestDistance = d;
            best = t;
        }
    }
    *distanceNm = bestDistance;
    return best;
}

// The remainder folds the difference into -180 to 180 before the sign is dropped, so tracks on
// both sides of north compare as close: 359.5 and 0.5 differ by 359, which folds to -1 and gives
// 1.
double AngleDifference(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

} // namespace

class InspectSimTest : public QObject {
    Q_OBJECT
private slots:
    void targetsOnTheSimulatedPaths_data();
    void targetsOnTheSimulatedPaths();
};

void InspectSimTest::targetsOnTheSimulatedPaths_data() {
    QTest::addColumn<QString>("scenario");
    QTest::newRow("GDL90 traffic reports") << "traffic";
    QTest::newRow("UAT basic and long reports") << "uat-traffic";
}

void InspectSimTest::targetsOnTheSimulatedPaths() {
    QFETCH(QString, scenario);
    sim::Scenario simScenario;
    // The same name goes to the simulator's command line below, so the expected paths and the
    // flown ones come from one scenario.
    QVERIFY(sim::scenarioFromName(scenario, &simScenario));
    const bool uat = simScenario == sim::Scenario::UatTraffic;

    QProcess inspect;
    QByteArray err;
    const quint16 port = StartListeningInspect(inspect, kTool, {}, &err);
    QVERIFY2(port != 0, err.constData());

    const QString failure =
        RunUnitThenStopInspect(inspect, VEXTRAL_SIM_PATH, port,
                               {"--scenario", scenario, "--rate", "10", "--duration", "5"});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QJsonObject state;
    const QString stateError = ReadStateLine(inspect, &state);
    QVERIFY2(stateError.isEmpty(), qPrintable(stateError));
    QCOMPARE(state["type"].toString(), QString("state"));
    QVERIFY(state["messageCount"].toInt() > 50);
    QCOMPARE(state["droppedFrames"].toInt(), 0);
    QCOMPARE(state["lostMessages"].toInt(), 0);
    QCOMPARE(state["uatReportsSeen"].toBool(), uat);

    const QJsonObject ownship = state["ownship"].toObject();
    QVERIFY(ownship["positionValid"].toBool());
    QVERIFY(state["ownshipUpdateCount"].toInt() >= 3);
    double distance = 0;
    // Only the distance matters here, so the time found is dropped. Unlike the targets' paths, the
    // ownship's path depends on the scenario.
    ClosestTime([&](qint64 t) { return sim::ownshipStateAt(simScenario, t); },
                ownship["reportedLatitude"].toDouble(), ownship["reportedLongitude"].toDouble(),
                &distance);
    QVERIFY2(distance < 0.01, qPrintable(QString("ownship %1 NM off its path").arg(distance)));

    const QJsonArray targets = state["targets"].toArray();
    const std::vector<sim::SimTarget>& simulated = sim::simTargets();
    // Together with the lookup of each address below, equal counts rule out extra entries in the
    // target table.
    QCOMPARE(size_t(targets.size()), simulated.size());
    for (size_t i = 0; i < simulated.size(); ++i) {
        const sim::SimTarget& s = simulated[i];
        const QString address = AddressText(s.address);
        const QJsonObject t = TargetWithAddress(targets, address);
        QVERIFY2(!t.isEmpty(), qPrintable(address));
        auto path = [i](qint64 ms) { return sim::targetStateAt(i, ms); };
        const qint64 at = ClosestTime(path, t["reportedLatitude"].toDouble(),
                                      t["reportedLongitude"].toDouble(), &distance);
        QVERIFY2(distance < 0.01, qPrintable(QString("%1 %2 NM off").arg(address).arg(distance)));
        // Altitude is compared at the moment matched by position, whereas speed and track are
        // compared with the target's fixed values.
        const sim::AircraftState there = sim::targetStateAt(i, at);
        QVERIFY(std::fabs(t["altitude"].toDouble() - there.altitudeFt) <= 40);
        QVERIFY2(std::fabs(t["speed"].toDouble() - s.speedKt) <= 1.5,
                 qPrintable(QString::number(t["speed"].toDouble())));
        // A GDL90 traffic report carries track in steps of 360/256, about 1.4 degrees, so the
        // limit allows one whole step.
        QVERIFY2(AngleDifference(t["track"].toDouble(), s.trackDeg) <= 1.5,
                 qPrintable(QString::number(t["track"].toDouble())));
        QVERIFY(t["positionValid"].toBool() && t["trackValid"].toBool() &&
                t["speedValid"].toBool() && t["airborne"].toBool());
        // UAT basic reports carry no call sign; the table keeps the one of the long report.
        QVERIFY(t["callsignValid"].toBool());
        QVERIFY2(t["callsign"].toString().startsWith(s.callsign),
                 qPrintable(t["callsign"].toString()));
        QCOMPARE(t["emitterCategory"].toInt(), int(s.emitterCategory));
        QCOMPARE(t["fromUAT"].toBool(), uat);
        // An address qualifier of 2 counts as relayed only in the UAT scenario; in the GDL90 one
        // the flag must stay false for the same target.
        QCOMPARE(t["relayed"].toBool(), uat && s.addressQualifier == 2);
        QVERIFY(!t["isOwnship"].toBool());
        // The update step moved it on along the same path.
        ClosestTime(path, t["latitude"].toDouble(), t["longitude"].toDouble(), &distance);
        // The moved position belongs to a later time than the report, so the path is searched
        // afresh. The scan runs to 9 s, past the 5 s flight, and can still match a position
        // carried beyond its end. The limit is twice that for reported positions.
        QVERIFY2(distance < 0.02,
                 qPrintable(QString("%1 dead-reckoned %2 NM off").arg(address).arg(distance)));
    }
}

QTEST_GUILESS_MAIN(InspectSimTest)
#include "tst_inspect_sim.moc"
