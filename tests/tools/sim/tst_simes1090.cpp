// Tests of the simulated 1090 sky: the squitter encoders against published squitters, their
// parity, velocity subtypes, altitudes and CPR positions read back by the receiver's decoder,
// the schedule's rates and mix, and the unit sending it all as ID 106 messages.
// Both the unit and the receiver have an es1090.h: name each by its folder.
#include "../../../receiver/es1090.h"
#include "../../../tools/sim/es1090.h"
#include "simtestutil.h"

#include <QtTest>

#include <cmath>
#include <map>
#include <set>

using namespace sim;
using namespace simtest;

namespace {

// Checks the simulated 1090 squitters from two sides. Frames built by the encoders are compared
// with published hex or with raw bit fields, and altitudes, CPR positions and whole messages are
// read back through the receiver's decoder, so an encoder mistake has to match an independent
// source to go unseen. The parity helper and the bit reader work on the 14-byte frame and serve
// several tests. The last two tests move up from single frames to the aircraft list, then the slot
// schedule, then the messages a simulated unit sends over five seconds, where each address leads
// back to the aircraft that should have sent it.
Squitter squitterFromHex(const char* hex) {
    const Bytes b = bytesFromHex(hex);
    Squitter s{};
    // Copies exactly 14 bytes, so the hex string must hold at least 28 digits.
    std::copy(b.begin(), b.begin() + 14, s.begin());
    return s;
}

QByteArray hexOf(const Squitter& s) {
    return QByteArray(reinterpret_cast<const char*>(s.data()), 14).toHex().toUpper();
}

// ME bits numbered from 1, read one by one.
unsigned me(const Squitter& s, int first, int count) {
    // The ME field starts at frame bit 32, the top bit of byte 4, and bits are taken most
    // significant first. With a byte 4 of 0x99, me(s, 1, 5) gives 19 and me(s, 6, 3) gives 1.
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = 32 + first - 1 + i;
        v = (v << 1) | ((s[size_t(bit / 8)] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

// Recomputes the parity over the first 11 bytes and compares it with the last three, read high
// byte first. The pointer must have 14 readable bytes behind it.
bool parityOk(const uint8_t* frame) {
    const uint32_t sent = (uint32_t(frame[11]) << 16) | (uint32_t(frame[12]) << 8) | frame[13];
    return modeSParity(frame, 11) == sent;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without the suffix.
class TestSimEs1090 : public QObject {
    Q_OBJECT
private slots:
    void publicSquitters();
    void parity_data();
    void parity();
    void velocitySubtypes_data();
    void velocitySubtypes();
    void altitudesReadBack();
    void cprReadBack();
    void skyAndSchedule();
    void unitSendsTheSky_data();
    void unitSendsTheSky();
};

// Identification and position must match the published frame in full, parity included. The
// velocity is compared field by field, so bits outside the three ranges may differ.
void TestSimEs1090::publicSquitters() {
    QCOMPARE(hexOf(identificationSquitter({17, 5, 0x4840D6}, 4, 0, "KLM1023")),
             QByteArray("8D4840D6202CC371C32CE0576098"));
    QCOMPARE(hexOf(airbornePositionSquitter({17, 5, 0x40621D}, 11, 38000, false, false,
                                            52.2572021484375, 3.91937255859375)),
             QByteArray("8D40621D58C382D690C8AC2863A7"));
    // A published velocity: 8 kt west, 159 kt south, 832 ft/min down.
    const Squitter published = squitterFromHex("8D485020994409940838175B284F");
    const Squitter ours = velocitySquitter({17, 5, 0x485020}, -159, -8, -832);
    QCOMPARE(me(ours, 1, 8), me(published, 1, 8));     // TC 19, subtype 1
    // Each component is a sign bit and ten bits holding the speed plus one: 8 kt west is sign 1
    // and 9, 159 kt south is sign 1 and 160.
    QCOMPARE(me(ours, 14, 22), me(published, 14, 22)); // both ground speed components
    // The rate counts in steps of 64 ft/min, again plus one: 832 / 64 + 1 = 14, with the sign bit
    // set for down.
    QCOMPARE(me(ours, 37, 10), me(published, 37, 10)); // vertical rate sign and magnitude
}

// These frames are all published ones, so parityOk is tested here without relying on the encoders.
void TestSimEs1090::parity_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("identification") << QByteArray("8D4840D6202CC371C32CE0576098");
    QTest::newRow("even position") << QByteArray("8D40621D58C382D690C8AC2863A7");
    QTest::newRow("odd position") << QByteArray("8D40621D58C386435CC412692AD6");
    QTest::newRow("velocity") << QByteArray("8D485020994409940838175B284F");
}

void TestSimEs1090::parity() {
    QFETCH(QByteArray, hex);
    Squitter s = squitterFromHex(hex.constData());
    QVERIFY(parityOk(s.data()));
    // Byte 6 lies inside the 11 bytes the parity covers, so the computed value changes while the
    // sent one stays as it was.
    s[6] ^= 0x10; // one bit wrong
    QVERIFY(!parityOk(s.data()));
}

void TestSimEs1090::velocitySubtypes_data() {
    QTest::addColumn<double>("north");
    QTest::addColumn<double>("east");
    QTest::addColumn<unsigned>("subtype");
    QTest::addColumn<unsigned>("northField"); // sign bit and magnitude, 11 bits
    QTest::addColumn<unsigned>("eastField");
    // Magnitudes are offset by one, so 100 kt is sent as 101 and standing still as 1; a field of 0
    // would mean no data. South and west set the sign bit, 0x400.
    QTest::newRow("north-east") << 100.0 << 50.0 << 1u << 101u << 51u;
    QTest::newRow("south-west") << -100.0 << -50.0 << 1u << (0x400u | 101u) << (0x400u | 51u);
    QTest::newRow("standing still") << 0.0 << 0.0 << 1u << 1u << 1u;
    // 1021 kt gives 1022, the last subtype 1 value that still stands for an exact speed.
    QTest::newRow("largest subsonic") << 1021.0 << 0.0 << 1u << 1022u << 1u;
    // Subtype 2 counts in steps of 4 kt: 1150 / 4 = 287.5 rounds to 288 and is sent as 289. It
    // applies to both components, so the 20 kt east in the next row becomes 5 + 1 = 6.
    QTest::newRow("supersonic east") << 0.0 << 1150.0 << 2u << 1u << 289u;
    QTest::newRow("supersonic south") << -1200.0 << 20.0 << 2u << (0x400u | 301u) << 6u;
    // 5000 / 4 + 1 = 1251 doesn't fit ten bits and must stop at 1023 rather than spill into the
    // sign bit.
    QTest::newRow("beyond the field") << 5000.0 << 0.0 << 2u << 1023u << 1u;
}

void TestSimEs1090::velocitySubtypes() {
    QFETCH(double, north);
    QFETCH(double, east);
    QFETCH(unsigned, subtype);
    QFETCH(unsigned, northField);
    QFETCH(unsigned, eastField);
    const Squitter s = velocitySquitter({17, 5, 0xABCDEF}, north, east, 0);
    QCOMPARE(me(s, 1, 5), 19u);
    QCOMPARE(me(s, 6, 3), subtype);
    // North-south sits in ME bits 25 to 35 and east-west before it in bits 14 to 24, the reverse
    // of the argument order.
    QCOMPARE(me(s, 25, 11), northField);
    QCOMPARE(me(s, 14, 11), eastField);
    QVERIFY(parityOk(s.data()));
}

// Every altitude the two codes can carry comes back from the receiver's decoder.
void TestSimEs1090::altitudesReadBack() {
    const SquitterSource source{17, 5, 0x123456};
    // The 25-ft code has 11 bits counted from -1000 ft, so its top is 2047 * 25 - 1000 = 50175.
    for (int feet = -1000; feet <= 50175; feet += 25) {
        const Squitter s = airbornePositionSquitter(source, 11, feet, false, false, 47, -122);
        QCOMPARE(es1090::SquitterAltitude(s.data()), feet);
    }
    for (int feet = -1200; feet <= 126700; feet += 100) {
        // The 100-ft code is fed 40 ft above each step, so the encoder has to round to the nearest
        // hundred: -1160 must come back as -1200.
        const Squitter s = airbornePositionSquitter(source, 11, feet + 40, true, false, 47, -122);
        QCOMPARE(es1090::SquitterAltitude(s.data()), feet);
    }
    QCOMPARE(es1090::SquitterAltitude(
                 airbornePositionSquitter(source, 11, 4512, false, false, 47, -122).data()),
             4500);
    // 4551 is nearer to 4600 than to 4500, which cutting off the remainder would get wrong.
    QCOMPARE(es1090::SquitterAltitude(
                 airbornePositionSquitter(source, 11, 4551, true, false, 47, -122).data()),
             4600);
}

// Over the globe, both formats, against a reference half a degree away.
void TestSimEs1090::cprReadBack() {
    for (double lat = -89.5; lat < 90; lat += 6.1) {
        for (double lon = -179.5; lon < 180; lon += 11.3) {
            for (bool odd : {false, true}) {
                const CprPosition p = encodeCpr(lat, lon, odd);
                float gotLat = 0, gotLon = 0;
                QVERIFY(es1090::DecodeCPRLocal(float(lat + 0.5), float(lon - 0.5), odd ? 1 : 0,
                                               p.latitude, p.longitude, &gotLat, &gotLon));
                QVERIFY2(std::fabs(gotLat - lat) < 1e-4, qPrintable(QString::number(lat)));
                // Folds the difference into -180 to 180, so 180.5 against -179.5 counts as no
                // error.
                const double lonError = std::fabs(std::remainder(gotLon - lon, 360.0));
                // Longitude zones widen towards the poles and the step in degrees grows with them;
                // the cosine turns the error back into a distance that one limit fits at every
                // latitude.
                QVERIFY2(lonError * std::cos(lat * gdl90::kDegToRad) < 2e-4,
                         qPrintable(QString("%1 %2").arg(lat).arg(lon)));
            }
        }
    }
}

void TestSimEs1090::skyAndSchedule() {
    const std::vector<EsAircraft>& sky = es1090Aircraft();
    QVERIFY(sky.size() >= 50);
    std::set<uint32_t> addresses;
    int tisb = 0, nonTransponder = 0, gillham = 0;
    for (std::size_t i = 0; i < sky.size(); ++i) {
        const EsAircraft& a = sky[i];
        addresses.insert(a.source.address);
        QCOMPARE(a.source.address, a.path.address);
        tisb += a.source.df == 18 && (a.source.control == 2 || a.source.control == 5);
        nonTransponder += a.source.df == 18 && a.source.control <= 1;
        gillham += a.gillham;
        // Close enough to the own aircraft for a local decode against it.
        const AircraftState s = es1090StateAt(i, 60000);
        QVERIFY(std::fabs(s.latitudeDeg - kStartLatitudeDeg) < 2);
        QVERIFY(std::fabs(s.longitudeDeg - kStartLongitudeDeg) < 3);
    }
    // Addresses must be unique, because unitSendsTheSky finds the aircraft by address alone.
    QCOMPARE(addresses.size(), sky.size());
    QVERIFY(tisb >= 3);
    QVERIFY(nonTransponder >= 1);
    QVERIFY(gillham >= 1);

    // One 5-s cycle: per aircraft 10 positions, even and odd in turn, 10 velocities, one
    // identification; the cycle repeats.
    const quint64 perCycle = quint64(std::llround(es1090StandardRate() * 5));
    // Ten positions, ten velocities and one identification make 21 slots per aircraft in 5 s, or
    // 4.2 squitters a second each.
    QCOMPARE(perCycle, quint64(sky.size() * 21));
    std::map<std::size_t, std::vector<quint64>> positions;
    std::map<std::size_t, int> velocities, identifications;
    for (quint64 n = 0; n < perCycle; ++n) {
        const EsSlot slot = es1090Slot(n);
        const EsSlot again = es1090Slot(n + perCycle);
        QCOMPARE(again.aircraft, slot.aircraft);
        QVERIFY(again.kind == slot.kind);
        if (slot.kind == EsSquitterKind::Position) {
            // The count is taken before this slot is added, so the first position of each aircraft
            // must be even, the second odd and so on.
            QCOMPARE(slot.odd, positions[slot.aircraft].size() % 2 == 1);
            positions[slot.aircraft].push_back(n);
        }
        velocities[slot.aircraft] += slot.kind == EsSquitterKind::Velocity;
        identifications[slot.aircraft] += slot.kind == EsSquitterKind::Identification;
    }
    const double periodMs = 1000 / es1090StandardRate();
    for (std::size_t a = 0; a < sky.size(); ++a) {
        QCOMPARE(positions[a].size(), size_t(10));
        QCOMPARE(velocities[a], 10);
        QCOMPARE(identifications[a], 1);
        // Ten positions in 5 s average 500 ms apart; the limits allow 100 ms either way, so an
        // aircraft's positions can't bunch up.
        for (size_t p = 1; p < positions[a].size(); ++p) {
            const double gapMs = double(positions[a][p] - positions[a][p - 1]) * periodMs;
            QVERIFY2(gapMs > 400 && gapMs < 600,
                     qPrintable(QString("%1 %2 %3").arg(gapMs).arg(a).arg(p)));
        }
    }
}

void TestSimEs1090::unitSendsTheSky_data() {
    QTest::addColumn<double>("esRate");
    // An esRate of 0 selects the standard rate, as the expected count in the test body assumes.
    QTest::newRow("standard rates") << 0.0;
    QTest::newRow("--es-rate 3000") << 3000.0;
}

// Five seconds of the scenario: the squitters at the rate asked for, each with good parity and
// a position where its aircraft was, the ownship report once a second, no other traffic.
void TestSimEs1090::unitSendsTheSky() {
    QFETCH(double, esRate);
    SimConfig config = configWith(10, Scenario::Es1090);
    config.esRate = esRate;
    Harness h(config);
    h.run(5000, 10);
    const auto squitters = h.withId(gdl90::ES1090Message);
    const double rate = esRate > 0 ? esRate : es1090StandardRate();
    // One message of slack covers a rate that doesn't divide evenly into the five seconds.
    QVERIFY2(std::abs(squitters.size() - int(rate * 5)) <= 1,
             qPrintable(QString::number(squitters.size())));
    QCOMPARE(h.withId(10).size(), 5);
    QVERIFY(h.withId(20).isEmpty() && h.withId(30).isEmpty() && h.withId(31).isEmpty());
    QCOMPARE(h.messages(MsgKind::Attitude).size(), 50);

    std::map<uint32_t, std::size_t> indexOf;
    for (std::size_t i = 0; i < es1090Aircraft().size(); ++i)
        indexOf[es1090Aircraft()[i].source.address] = i;
    std::set<uint32_t> positioned;
    for (const auto& sent : squitters) {
        const QByteArray& m = sent.second;
        QCOMPARE(m.size(), int(gdl90::kES1090MessageLength));
        // Skips the message ID, so frame indexes the 14 squitter bytes; ParseSquitter below takes
        // the message with its ID.
        const auto* frame = reinterpret_cast<const uint8_t*>(m.constData()) + 1;
        QVERIFY(parityOk(frame));
        const es1090::ES1090Squitter parsed =
            es1090::ParseSquitter(reinterpret_cast<const uint8_t*>(m.constData()), m.size());
        QVERIFY(indexOf.count(parsed.address));
        if (parsed.action != es1090::SquitterAction::Position &&
            parsed.action != es1090::SquitterAction::FinePosition)
            continue;
        positioned.insert(parsed.address);
        // The reference is the ownship at the moment of sending, as a receiver on board would use
        // it.
        const AircraftState own = ownshipStateAt(Scenario::Es1090, sent.first);
        float lat = 0, lon = 0;
        // The format flag is ME bit 22, followed by 17 bits of latitude and 17 of longitude that
        // straddle byte borders. For the published even frame, bytes 82 D6 90 C8 AC give flag 0,
        // latitude 65536 + 27392 + 72 = 93000 and longitude 51200 + 172 = 51372.
        QVERIFY(es1090::DecodeCPRLocal(
            float(own.latitudeDeg), float(own.longitudeDeg), (frame[6] >> 2) & 1,
            ((frame[6] & 3u) << 15) | (frame[7] << 7) | (frame[8] >> 1),
            ((frame[8] & 1u) << 16) | (frame[9] << 8) | frame[10], &lat, &lon));
        const AircraftState there = es1090StateAt(indexOf[parsed.address], sent.first);
        // A decode that lands in the wrong zone is off by degrees, far beyond this limit.
        QVERIFY2(std::fabs(lat - there.latitudeDeg) < 0.01 &&
                     std::fabs(lon - there.longitudeDeg) < 0.01,
                 qPrintable(QString("%1: %2 %3").arg(parsed.address, 0, 16).arg(lat).arg(lon)));
    }
    // Every aircraft in the sky must have sent at least one position that decoded correctly.
    QCOMPARE(positioned.size(), es1090Aircraft().size());
}

// Runs the tests without a GUI. The moc include below is needed because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSimEs1090)
#include "tst_simes1090.moc"
