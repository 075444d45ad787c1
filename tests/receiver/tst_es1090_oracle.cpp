// Airborne positions decoded from the same squitters by the receiver and by
// dump1090-mutability, an independent Mode S decoder from Debian used here as an oracle: for
// every squitter both place the aircraft, or neither does, and where both do they agree to
// 0.002 NM. The squitters go to the oracle as 2.4 MHz samples on its standard input, so it
// needs no port and ends at the end of the input; they are sent within a few seconds, so its
// clock, which it cannot be given, never sees an even/odd pair expire.
#include "../../tools/sim/es1090.h"
#include "decodingtest.h"
#include "gdl90protocol.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <vector>

using namespace decodingtest;

namespace {

constexpr double kEarthRadiusNM = 6371.0 / 1.852;
constexpr double kAgreementNM = 0.002;

double DistanceNM(double lat1, double lon1, double lat2, double lon2) {
    const double dLat = (lat2 - lat1) * gdl90::kDegToRad, dLon = (lon2 - lon1) * gdl90::kDegToRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * gdl90::kDegToRad) * std::cos(lat2 * gdl90::kDegToRad) *
                         std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadiusNM * std::asin(std::min(1.0, std::sqrt(a)));
}

// A squitter's bits as the pulses of a Mode S reply sampled at 2.4 MHz, 8-bit I and Q around
// 127: the preamble (pulses at 0, 1, 3.5 and 4.5 us), then from 8 us one bit a microsecond,
// a 1 sent in its first half, a 0 in its second. A sample is as bright as the share of its
// time the pulse is on.
void AppendReply(const sim::Squitter& frame, std::vector<uint8_t>& out) {
    constexpr double kRate = 2.4; // samples per microsecond
    std::vector<std::pair<double, double>> pulses = {{0, 0.5}, {1, 1.5}, {3.5, 4}, {4.5, 5}};
    for (int bit = 0; bit < 112; ++bit) {
        const bool one = (frame[size_t(bit / 8)] >> (7 - bit % 8)) & 1;
        const double start = 8 + bit + (one ? 0 : 0.5);
        pulses.push_back({start, start + 0.5});
    }
    const int samples = int(122 * kRate) + 1;
    for (int k = 0; k < samples; ++k) {
        const double a = k / kRate, b = (k + 1) / kRate;
        double on = 0;
        for (const auto& p : pulses)
            on += std::max(0.0, std::min(b, p.second) - std::max(a, p.first));
        out.push_back(uint8_t(127 + int(std::lround(110 * on * kRate))));
        out.push_back(127);
    }
}

void AppendSilence(int samples, std::vector<uint8_t>& out) {
    out.insert(out.end(), size_t(samples) * 2, uint8_t(127));
}

struct Placed {
    bool placed = false;
    double lat = 0, lon = 0;
};

// One squitter of the oracle's output: its "CPR decoding:" kind and, when it placed the
// aircraft, the "CPR latitude:" and "CPR longitude:" degrees printed before the raw values.
QVector<Placed> ParseOracle(const QString& text, int* squitters) {
    QVector<Placed> out;
    *squitters = 0;
    Placed current;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('*')) {
            ++*squitters;
            current = Placed();
        } else if (line.startsWith("CPR latitude:") || line.startsWith("CPR longitude:")) {
            const QString value = line.section(':', 1).trimmed();
            if (!value.startsWith('(')) {
                current.placed = true;
                (line.startsWith("CPR latitude:") ? current.lat : current.lon) =
                    value.section(' ', 0, 0).toDouble();
            }
        } else if (line.startsWith("CPR decoding:")) {
            const QString kind = line.section(':', 1).trimmed();
            if (kind == "none")
                current.placed = false;
            out.push_back(current);
        }
    }
    return out;
}

// An aircraft on a straight path from (lat, lon), moving by the given degrees a second, sending
// `count` airborne positions half a second apart, even and odd in turn.
struct Flight {
    double lat = 0, lon = 0;
    double latPerS = 0, lonPerS = 0;
    int count = 8;
    bool oddFirst = false;
    uint8_t df = 17, control = 5;
};

std::vector<sim::Squitter> Squitters(const Flight& f) {
    std::vector<sim::Squitter> out;
    sim::SquitterSource source;
    source.df = f.df;
    source.control = f.control;
    source.address = 0xA0B0C0;
    for (int i = 0; i < f.count; ++i) {
        const double t = i * 0.5;
        double lon = std::remainder(f.lon + f.lonPerS * t, 360.0);
        out.push_back(sim::airbornePositionSquitter(
            source, 11, 12000, false, (i % 2 == 1) != f.oddFirst, f.lat + f.latPerS * t, lon));
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Flight)

class ES1090OracleTest : public QObject {
    Q_OBJECT
private slots:
    void samePositions_data();
    void samePositions();
};

void ES1090OracleTest::samePositions_data() {
    QTest::addColumn<Flight>("flight");
    QTest::addColumn<bool>("ownship");
    QTest::addColumn<double>("ownLat");
    QTest::addColumn<double>("ownLon");
    auto flight = [](double lat, double lon, double latPerS, double lonPerS, bool oddFirst = false,
                     int count = 8) {
        Flight f;
        f.lat = lat;
        f.lon = lon;
        f.latPerS = latPerS;
        f.lonPerS = lonPerS;
        f.oddFirst = oddFirst;
        f.count = count;
        return f;
    };
    // About 480 kt north-east.
    const double v = 0.0016;
    QTest::newRow("Seattle, even first") << flight(47.6, -122.3, v, v) << false << 0.0 << 0.0;
    QTest::newRow("Seattle, odd first") << flight(47.6, -122.3, v, v, true) << false << 0.0 << 0.0;
    QTest::newRow("Sydney") << flight(-33.9, 151.2, -v, v) << false << 0.0 << 0.0;
    QTest::newRow("Buenos Aires, westwards") << flight(-34.6, -58.4, 0, -v) << false << 0.0 << 0.0;
    QTest::newRow("over the antimeridian")
        << flight(51.0, 179.997, 0, 2 * v) << false << 0.0 << 0.0;
    QTest::newRow("over the equator") << flight(0.002, -0.3, -v, 0) << false << 0.0 << 0.0;
    QTest::newRow("on the Greenwich meridian")
        << flight(51.48, -0.002, 0, v) << false << 0.0 << 0.0;
    QTest::newRow("north of 80") << flight(80.5, 45.0, v, 0) << false << 0.0 << 0.0;
    QTest::newRow("south of -85") << flight(-85.3, -120.0, 0, 4 * v) << false << 0.0 << 0.0;
    QTest::newRow("beyond 87") << flight(87.5, 10.0, 0, 10 * v) << false << 0.0 << 0.0;
    // Northwards over the latitudes where the number of longitude zones changes: a pair whose
    // halves lie in different zone counts places nothing.
    QTest::newRow("over the 59/58 zone edge")
        << flight(10.4703, 20.0, 0.0001, 0, false, 10) << false << 0.0 << 0.0;
    QTest::newRow("over the 30/29 zone edge")
        << flight(59.9544, -40.0, 0.0001, 0, true, 10) << false << 0.0 << 0.0;
    Flight tisb = flight(40.6, -73.8, v, -v);
    tisb.df = 18;
    tisb.control = 2;
    QTest::newRow("fine TIS-B") << tisb << false << 0.0 << 0.0;
    // With an own position, the first squitter is placed against it.
    QTest::newRow("own position, 100 NM north")
        << flight(49.12, -122.31, v, 0) << true << 47.45 << -122.31;
    QTest::newRow("own position, 150 NM east, odd first")
        << flight(47.45, -118.6, 0, v, true) << true << 47.45 << -122.31;
    QTest::newRow("own position, 170 NM south-west")
        << flight(45.5, -125.5, -v, -v) << true << 47.45 << -122.31;
}

void ES1090OracleTest::samePositions() {
    QFETCH(Flight, flight);
    QFETCH(bool, ownship);
    QFETCH(double, ownLat);
    QFETCH(double, ownLon);
    const QString oracle = QStandardPaths::findExecutable("dump1090-mutability");
    if (oracle.isEmpty())
        QSKIP("dump1090-mutability is not installed (tools/deps.sh installs it)");

    const std::vector<sim::Squitter> squitters = Squitters(flight);
    std::vector<uint8_t> samples;
    AppendSilence(2400, samples);
    for (const sim::Squitter& s : squitters) {
        AppendReply(s, samples);
        AppendSilence(480, samples);
    }
    AppendSilence(240000, samples);

    QStringList args{"--ifile", "-", "--iformat", "UC8"};
    if (ownship)
        args << "--lat" << QString::number(ownLat, 'f', 6) << "--lon"
             << QString::number(ownLon, 'f', 6) << "--max-range"
             << "180";
    QProcess p;
    p.start(oracle, args);
    QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
    p.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size()));
    p.closeWriteChannel();
    QVERIFY2(p.waitForFinished(120000), "dump1090-mutability did not finish");
    QCOMPARE(p.exitCode(), 0);
    int heard = 0;
    const QVector<Placed> theirs =
        ParseOracle(QString::fromLatin1(p.readAllStandardOutput()), &heard);
    QCOMPARE(heard, int(squitters.size()));
    QCOMPARE(theirs.size(), int(squitters.size()));

    TestClock clock;
    CGDL90 gdl(0);
    clock.Attach(gdl);
    if (ownship) {
        gdl.ownship.latitude = ownLat * gdl90::kDegToRad;
        gdl.ownship.longitude = ownLon * gdl90::kDegToRad;
        gdl.ownship.positionValid = true;
    }
    int bothPlaced = 0;
    for (size_t i = 0; i < squitters.size(); ++i) {
        clock.now += 500;
        Decode(gdl, sim::es1090Message(squitters[i]), 0xA5);
        QMutexLocker lock(&gdl.targetMutex);
        const GDL90Target* t = gdl.FindTargetLocked(0xA0B0C0);
        Placed ours;
        if (t && t->positionValid && t->positionTime == clock.now)
            ours = {true, t->reportedLatitude / gdl90::kDegToRad,
                    t->reportedLongitude / gdl90::kDegToRad};
        const Placed& o = theirs[int(i)];
        QVERIFY2(ours.placed == o.placed,
                 qPrintable(QString("squitter %1: placed here %2, by the oracle %3")
                                .arg(i)
                                .arg(ours.placed)
                                .arg(o.placed)));
        if (!ours.placed)
            continue;
        ++bothPlaced;
        const double off = DistanceNM(ours.lat, ours.lon, o.lat, o.lon);
        QVERIFY2(off <= kAgreementNM,
                 qPrintable(QString("squitter %1: %2 %3 here, %4 %5 by the oracle: %6 NM")
                                .arg(i)
                                .arg(ours.lat, 0, 'f', 6)
                                .arg(ours.lon, 0, 'f', 6)
                                .arg(o.lat, 0, 'f', 5)
                                .arg(o.lon, 0, 'f', 5)
                                .arg(off)));
    }
    // Every flight is placed at least by its last pair.
    QVERIFY(bothPlaced > 0);
}

QTEST_GUILESS_MAIN(ES1090OracleTest)
#include "tst_es1090_oracle.moc"
