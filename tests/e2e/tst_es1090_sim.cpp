// gdl90-inspect listening to vextral-sim's 1090 sky on loopback: every simulated aircraft is in
// the table, reported within 0.01 degrees of a point of its simulated path, with its altitude,
// speed, track and (unless relayed by TIS-B) its call sign.
#include "../../tools/sim/es1090.h"
#include "inspectprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <cmath>

namespace {

const QString kTool = QStringLiteral(VEXTRAL_BIN_DIR "/gdl90-inspect");
constexpr qint64 kScanEndMs = 12000; // beyond the simulated run and its start-up

// The time at which the path passes closest to the position, and the offsets there.
qint64 ClosestTime(std::size_t index, double lat, double lon, double* dLat, double* dLon) {
    qint64 best = 0;
    double bestError = 1e9;
    for (qint64 t = 0; t <= kScanEndMs; t += 2) {
        const sim::AircraftState s = sim::es1090StateAt(index, t);
        const double e = std::hypot(s.latitudeDeg - lat, s.longitudeDeg - lon);
        if (e < bestError) {
            bestError = e;
            best = t;
            *dLat = std::fabs(s.latitudeDeg - lat);
            *dLon = std::fabs(s.longitudeDeg - lon);
        }
    }
    return best;
}

} // namespace

class Es1090SimTest : public QObject {
    Q_OBJECT
private slots:
    void everyAircraftWhereTheSimulatorPutIt();
};

void Es1090SimTest::everyAircraftWhereTheSimulatorPutIt() {
    QProcess inspect;
    QByteArray err;
    const quint16 port = StartListeningInspect(inspect, kTool, {}, &err);
    QVERIFY2(port != 0, err.constData());

    // Long enough for every aircraft's identification, sent once every 5 s.
    const QString failure = RunUnitThenStopInspect(inspect, VEXTRAL_SIM_PATH, port,
                                                   {"--scenario", "es1090", "--duration", "6"});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QJsonObject state;
    const QString stateError = ReadStateLine(inspect, &state);
    QVERIFY2(stateError.isEmpty(), qPrintable(stateError));
    QVERIFY(state["messageCount"].toInt() > 1000);
    QCOMPARE(state["droppedFrames"].toInt(), 0);
    QCOMPARE(state["shortSquitters"].toInt(), 0);
    QVERIFY(state["ownship"].toObject()["positionValid"].toBool());

    const QJsonArray targets = state["targets"].toArray();
    const std::vector<sim::EsAircraft>& sky = sim::es1090Aircraft();
    QCOMPARE(size_t(targets.size()), sky.size());
    for (std::size_t i = 0; i < sky.size(); ++i) {
        const sim::EsAircraft& a = sky[i];
        const QString address = AddressText(a.source.address);
        const QJsonObject t = TargetWithAddress(targets, address);
        QVERIFY2(!t.isEmpty(), qPrintable(address));
        double dLat = 0, dLon = 0;
        const qint64 at = ClosestTime(i, t["reportedLatitude"].toDouble(),
                                      t["reportedLongitude"].toDouble(), &dLat, &dLon);
        QVERIFY2(dLat < 0.01 && dLon < 0.01,
                 qPrintable(QString("%1 off by %2, %3 degrees").arg(address).arg(dLat).arg(dLon)));
        const sim::AircraftState there = sim::es1090StateAt(i, at);
        QVERIFY2(std::fabs(t["altitude"].toDouble() - there.altitudeFt) <= (a.gillham ? 60 : 25),
                 qPrintable(QString("%1 at %2 ft").arg(address).arg(t["altitude"].toDouble())));
        const double speedTolerance = a.path.speedKt > 1000 ? 6 : 2;
        QVERIFY2(std::fabs(t["speed"].toDouble() - a.path.speedKt) <= speedTolerance,
                 qPrintable(QString("%1 at %2 kt").arg(address).arg(t["speed"].toDouble())));
        QVERIFY2(std::fabs(std::remainder(t["track"].toDouble() - a.path.trackDeg, 360.0)) <= 1.5,
                 qPrintable(QString("%1 on %2").arg(address).arg(t["track"].toDouble())));
        QVERIFY(t["positionValid"].toBool() && t["speedValid"].toBool() &&
                t["trackValid"].toBool() && t["leadValid"].toBool() && t["airborne"].toBool());
        QCOMPARE(t["trackType"].toInt(), 3);
        QVERIFY(!t["fromUAT"].toBool());
        const bool tisb = a.source.df == 18 && (a.source.control == 2 || a.source.control == 5);
        QCOMPARE(t["relayed"].toBool(), tisb);
        // TIS-B identifications are not taken; every other aircraft has its call sign.
        QCOMPARE(t["callsignValid"].toBool(), !tisb);
        if (!tisb)
            QVERIFY2(t["callsign"].toString().startsWith(a.path.callsign),
                     qPrintable(t["callsign"].toString()));
    }
}

QTEST_GUILESS_MAIN(Es1090SimTest)
#include "tst_es1090_sim.moc"
