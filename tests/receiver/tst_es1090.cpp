// Extended squitters (ID 106) decoded into the target table: published squitters known by
// value, identification, both altitude codes, positions from even/odd pairs, from the target's
// own position and from the ownship's, the poles and the antimeridian, velocities, the routing by
// DF, control value and type code, short messages, lead points, the ownship altitude correction,
// and the lock order.
#include "../../tools/sim/es1090.h"
#include "decodingtest.h"
#include "es1090.h"
#include "gdl90protocol.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <iterator>
#include <thread>

using gdl90::kDegToRad;

using namespace decodingtest;
using sim::Squitter;

namespace {

// The simulator's squitter builders, taking the fields as they are sent.
sim::SquitterSource Source(unsigned df, unsigned control, uint32_t address) {
    // The casts keep the low eight bits, so the wider parameters just spare the callers a cast at
    // every literal. The address goes in whole, as a 24-bit number in the low bits of the 32-bit
    // value.
    sim::SquitterSource s;
    s.df = uint8_t(df);
    s.control = uint8_t(control);
    s.address = address;
    return s;
}

// Takes the altitude as the raw 12-bit field, not in feet, so a test can also send codes that
// stand for no altitude, such as the invalid Gillham patterns in altitude_data. Any nonzero odd
// selects the odd format.
Squitter PositionSquitter(unsigned df, unsigned control, uint32_t address, unsigned tc,
                          uint32_t altitudeField, double lat, double lon, unsigned odd) {
    return sim::airbornePositionSquitterWithField(Source(df, control, address), uint8_t(tc),
                                                  altitudeField, odd != 0, lat, lon);
}

// Ground speed (subtype 1, or 2 for units of 4 knots) from raw magnitudes: 0 means no
// information, otherwise magnitude - 1 knots (or steps of 4 knots); a level vertical rate.
Squitter VelocitySquitter(unsigned df, unsigned control, uint32_t address, unsigned subtype,
                          bool west, unsigned eastMagnitude, bool south, unsigned northMagnitude) {
    // The magnitudes pass through unchanged and the sign bits travel separately. Magnitude 1 with
    // west set is therefore a known speed of zero with a sign, which differs from magnitude 0,
    // where the component is missing.
    sim::VelocityCodes c;
    c.subtype = uint8_t(subtype);
    c.west = west;
    c.east = eastMagnitude;
    c.south = south;
    c.north = northMagnitude;
    c.verticalRate = 1;
    return sim::velocitySquitterFromCodes(Source(df, control, address), c);
}

Squitter IdentificationSquitter(unsigned df, unsigned control, uint32_t address, unsigned tc,
                                const std::array<uint8_t, 8>& codes) {
    return sim::identificationSquitterFromCodes(Source(df, control, address), uint8_t(tc), 0,
                                                codes);
}

// A published squitter, decoded values known: a reference independent of our encoders.
Bytes Published(const char* hex) {
    // Only the message ID byte is put in front; the 14 published bytes follow as they are, parity
    // included, to give the 15 bytes of a complete message.
    return concat({{gdl90::ES1090Message}, sim::bytesFromHex(hex)});
}

// The zone-transition latitudes as the standard's table publishes them, kept apart from the
// receiver's computed table on purpose: below kTransitions[k] there are 59 - k longitude zones.
const double kTransitions[] = {
    10.47047130, 14.82817437, 18.18626357, 21.02939493, 23.54504487, 25.82924707, 27.93898710,
    29.91135686, 31.77209708, 33.53993436, 35.22899598, 36.85025108, 38.41241892, 39.92256684,
    41.38651832, 42.80914012, 44.19454951, 45.54626723, 46.86733252, 48.16039128, 49.42776439,
    50.67150166, 51.89342469, 53.09516153, 54.27817472, 55.44378444, 56.59318756, 57.72747354,
    58.84763776, 59.95459277, 61.04917774, 62.13216659, 63.20427479, 64.26616523, 65.31845310,
    66.36171008, 67.39646774, 68.42322022, 69.44242631, 70.45451075, 71.45986473, 72.45884545,
    73.45177442, 74.43893416, 75.42056257, 76.39684391, 77.36789461, 78.33374083, 79.29428225,
    80.24923213, 81.19801349, 82.13956981, 83.07199445, 83.99173563, 84.89166191, 85.75541621,
    86.53536998, 87.00000000};

// Nearly every test sends from this one address, so that Find looks up the same target throughout.
// It is also the address inside the published identification squitter used in publicSquitters.
constexpr uint32_t kAddress = 0x4840D6;
// One CPR step of latitude is 6/2^17 degrees; the single-precision result adds a little.
constexpr double kCPRTolerance = 1e-4;

// std::remainder folds the difference into -180 to 180 before the sign is dropped, so angles on
// either side of a wrap compare as close: 179.999 and -179.998 differ by 0.003, and 306.87 equals
// -53.13.
double AngleDifferenceDeg(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

// A receiver whose ownship stands at the given position (degrees), or has no position.
struct Receiver {
    // Declared before gdl, so it is constructed first and destroyed last. Attach runs in the
    // constructor body, when both members exist. Keep this order, or the clock goes away while the
    // receiver it was attached to still exists.
    TestClock clock;
    CGDL90 gdl{0};
    Receiver() { clock.Attach(gdl); }
    // Writes the ownship fields directly and without a lock, which is fine only while a single
    // thread uses this receiver. The arguments are degrees, the fields radians. The altitude
    // matters only to the altitude correction; other tests leave the default.
    void Ownship(double latDeg, double lonDeg, int altitude = 5000) {
        gdl.ownship.latitude = latDeg * kDegToRad;
        gdl.ownship.longitude = lonDeg * kDegToRad;
        gdl.ownship.altitude = altitude;
        gdl.ownship.positionValid = true;
    }
    void Send(const Bytes& message) { Decode(gdl, message, 0xA5); }
    void Send(const Squitter& f) { Send(sim::es1090Message(f)); }
    // The lock covers the lookup only; the pointer is used after it is released. That holds
    // because these tests run on one thread. Several of them also keep the pointer across later
    // Sends, so they rely on a target staying at its place in memory while it is updated. The
    // result is null for an address not in the table, so check it first.
    GDL90Target* Find(uint32_t address) {
        QMutexLocker lock(&gdl.targetMutex);
        return gdl.FindTargetLocked(address);
    }
};

} // namespace

// Lets Squitter be a column type in routing_data and be fetched again in routing. The macro
// specialises a Qt template and has to stay at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Squitter)

class ES1090Test : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the tests as private slots. A slot whose name ends in _data is not a test
    // itself: it fills the table for the slot of the same name, which then runs once per row and
    // reads the columns with QFETCH. The names of each pair must stay in step.
    void publicSquitters();
    void identification_data();
    void identification();
    void ownshipByCallsign_data();
    void ownshipByCallsign();
    void grayToBinary_data();
    void grayToBinary();
    void altitude_data();
    void altitude();
    void gillhamEveryHundredFeet();
    void nlAtTheTransitionLatitudes();
    void nlAndMod_data();
    void nlAndMod();
    void localPosition_data();
    void localPosition();
    void publishedPair_data();
    void publishedPair();
    void globalPair_data();
    void globalPair();
    void zoneEdgeWaitsForTheNextPair_data();
    void zoneEdgeWaitsForTheNextPair();
    void ownReference_data();
    void ownReference();
    void ownshipReference_data();
    void ownshipReference();
    void velocity_data();
    void velocity();
    void standingStillEndsTrackAndLead();
    void missingComponentKeepsSpeedAndTrack_data();
    void missingComponentKeepsSpeedAndTrack();
    void routing_data();
    void routing();
    void shortSquittersCountedAndDropped_data();
    void shortSquittersCountedAndDropped();
    void leadPoint_data();
    void leadPoint();
    void ownshipAltitudeCorrection();
    void lockOrderUnderLoad();
};

// Squitters published with their decoded values: an identification, an even airborne
// position decoded against a nearby reference, and a ground-speed velocity.
void ES1090Test::publicSquitters() {
    Receiver r;
    // The position squitter below comes alone, with no odd partner, so it can be placed only
    // against a reference. This ownship stands close to the published position.
    r.Ownship(52.258, 3.918);
    r.Send(Published("8D4840D6202CC371C32CE0576098"));
    GDL90Target* t = r.Find(0x4840D6);
    QVERIFY(t);
    QVERIFY(t->callsignValid);
    // Comparing nine bytes covers the eight characters and the terminator. The trailing space of a
    // short call sign is kept, not trimmed.
    QCOMPARE(QByteArray(t->callsign, 9), QByteArray("KLM1023 \0", 9));

    r.Send(Published("8D40621D58C382D690C8AC2863A7"));
    t = r.Find(0x40621D);
    QVERIFY(t && t->positionValid && t->airborne);
    // The altitude field is C38 hex. Bit 4 is set, so the other eleven bits form N = 97 * 16 + 8 =
    // 1560, and 1560 * 25 - 1000 = 38000 ft.
    QCOMPARE(t->altitude, 38000);
    QVERIFY(std::fabs(t->reportedLatitude / kDegToRad - 52.25720) < 1e-4);
    QVERIFY(std::fabs(t->reportedLongitude / kDegToRad - 3.91937) < 1e-4);

    r.Send(Published("8D485020994409940838175B284F"));
    t = r.Find(0x485020);
    QVERIFY(t && t->speedValid && t->trackValid);
    // The components in this message are 8 kt west and 159 kt south. Their resultant is 159.2 kt,
    // cut to 159, and the direction is 180 + atan(8 / 159) = 182.88 degrees.
    QCOMPARE(t->speed, 159);
    QVERIFY2(AngleDifferenceDeg(t->track / kDegToRad, 182.88) < 0.01,
             qPrintable(QString::number(t->track / kDegToRad)));
    QCOMPARE(int(t->trackType), 3);
    // Each of the three squitters has its own address, so each must have added exactly one target.
    QCOMPARE(r.gdl.targets.size(), size_t(3));
}

void ES1090Test::identification_data() {
    QTest::addColumn<int>("typeCode");
    QTest::addColumn<QVector<int>>("codes");
    QTest::addColumn<QByteArray>("callsign"); // all 9 bytes
    // Turns text into the eight six-bit codes as a QVector, which a Qt test column can carry. Rows
    // that need codes no text gives write the numbers out.
    auto codes = [](const std::string& s) {
        const auto c = sim::callsignCodes(s);
        return QVector<int>(c.begin(), c.end());
    };
    QTest::newRow("N123AB two spaces") << 4 << codes("N123AB  ") << QByteArray("N123AB  \0", 9);
    for (int tc = 1; tc <= 3; ++tc)
        QTest::newRow(qPrintable(QString("type code %1").arg(tc)))
            << tc << codes("GLIDER1 ") << QByteArray("GLIDER1 \0", 9);
    // Outside letters, space and digits every code is one placeholder, in its place.
    QTest::newRow("code 0") << 4 << QVector<int>{1, 2, 0, 3, 4, 5, 6, 7}
                            << QByteArray("AB?CDEFG\0", 9);
    QTest::newRow("code 27") << 4 << QVector<int>{26, 27, 1, 1, 1, 1, 1, 1}
                             << QByteArray("Z?AAAAAA\0", 9);
    QTest::newRow("code 28 then a letter")
        << 4 << QVector<int>{14, 28, 1, 2, 32, 32, 32, 32} << QByteArray("N?AB    \0", 9);
    QTest::newRow("code 0 first") << 4 << QVector<int>{0, 1, 1, 1, 1, 1, 1, 1}
                                  << QByteArray("?AAAAAAA\0", 9);
    QTest::newRow("all codes 0") << 4 << QVector<int>(8, 0) << QByteArray("????????\0", 9);
    QTest::newRow("punctuation and controls")
        << 4 << QVector<int>{31, 29, 30, 28, 5, 33, 63, 47} << QByteArray("????E???\0", 9);
    // The accepted codes at the ends of each range next to rejected neighbours: 1 and 26 are A and
    // Z, 32 is the space, 48 and 57 are 0 and 9, while 47, 58 and 0 become the placeholder.
    QTest::newRow("edges of the set")
        << 4 << QVector<int>{1, 26, 32, 48, 57, 47, 58, 0} << QByteArray("AZ 09???\0", 9);
}

void ES1090Test::identification() {
    QFETCH(int, typeCode);
    QFETCH(QVector<int>, codes);
    QFETCH(QByteArray, callsign);
    std::array<uint8_t, 8> c{};
    for (int i = 0; i < 8; ++i)
        c[size_t(i)] = uint8_t(codes[i]);
    Receiver r;
    // A call sign that was there before must not shine through after the new one's end.
    r.Send(IdentificationSquitter(17, 5, kAddress, 4, sim::callsignCodes("XXXXXXXX")));
    r.Send(IdentificationSquitter(17, 5, kAddress, unsigned(typeCode), c));
    GDL90Target* t = r.Find(kAddress);
    QVERIFY(t);
    QVERIFY(t->callsignValid);
    QCOMPARE(QByteArray(t->callsign, 9), callsign);
    // An identification carries neither position nor speed, so it must not make either valid on a
    // new target.
    QVERIFY(!t->positionValid && !t->speedValid);
    QCOMPARE(t->lastUpdate, r.clock.now);
}

void ES1090Test::ownshipByCallsign_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<bool>("ownship");
    QTest::newRow("begins with the tail") << "N123"
                                          << "N123AB  " << true;
    QTest::newRow("whole tail") << "N123AB"
                                << "N123AB  " << true;
    QTest::newRow("other tail") << "N124"
                                << "N123AB  " << false;
    // The only call sign here with fewer than eight characters. The test puts code 0 in its
    // seventh place, which decodes to the placeholder, so the seventh letter of the tail has
    // nothing to match.
    QTest::newRow("tail longer than the call sign") << "N123ABC"
                                                    << "N123AB" << false;
    QTest::newRow("no tail") << ""
                             << "N123AB  " << false;
}

void ES1090Test::ownshipByCallsign() {
    QFETCH(QString, tail);
    QFETCH(QString, callsign);
    QFETCH(bool, ownship);
    Receiver r;
    std::string t = tail.toStdString();
    // The tail number is set before the identification is sent, so the flag checked below comes
    // from decoding that one message.
    r.gdl.SetOwnshipTailNumber(t);
    auto codes = sim::callsignCodes(callsign.toStdString());
    if (callsign.size() < 8)
        codes[size_t(callsign.size())] = 0;
    r.Send(IdentificationSquitter(17, 5, kAddress, 4, codes));
    QVERIFY(r.Find(kAddress));
    QCOMPARE(r.Find(kAddress)->isOwnship, ownship);
}

void ES1090Test::grayToBinary_data() {
    QTest::addColumn<unsigned>("gray");
    QTest::addColumn<unsigned>("binary");
    // The reflected Gray code of n is n ^ (n >> 1).
    for (unsigned n : {0u, 1u, 2u, 5u, 7u, 100u, 127u, 128u, 255u, 1000u})
        QTest::newRow(qPrintable(QString("gray of %1").arg(n))) << (n ^ (n >> 1)) << n;
}

void ES1090Test::grayToBinary() {
    QFETCH(unsigned, gray);
    QFETCH(unsigned, binary);
    QCOMPARE(GrayToBinary(gray), binary);
}

void ES1090Test::altitude_data() {
    QTest::addColumn<unsigned>("field");
    QTest::addColumn<int>("altitude");
    // Bit 4 is the flag for 25-ft steps, and N is split around it: the upper seven bits above, the
    // lower four below. 1040 is 65 * 16 + 0, so the field is 65 << 5 | 0x10 = 0x830, and 1040 * 25
    // - 1000 = 25000 ft.
    QTest::newRow("Q=1 N=1040") << ((1040u >> 4) << 5 | 0x10 | (1040u & 0xF)) << 25000;
    QTest::newRow("Q=1 N=0") << 0x010u << -1000;
    // The top of the 25-ft code: all eleven bits of N set give 2047 * 25 - 1000 = 50175 ft. The
    // row above it is the bottom, -1000 ft.
    QTest::newRow("Q=1 N=2047") << 0xFFFu << 50175;
    QTest::newRow("Q=1 N=41") << sim::altitudeField(25, false) << 25;
    // Across the 100-ft and 500-ft boundaries of the Mode C code.
    for (int feet : {-1200, -1100, -1000, -900, -800, -700,  -300,  -200,  0,     100,  200,
                     300,   400,   500,   2300, 2400, 12400, 12500, 12600, 30000, 62700})
        QTest::newRow(qPrintable(QString("Gillham %1 ft").arg(feet)))
            << sim::altitudeField(feet, true) << feet;
    // C1 C2 C4 patterns that no altitude uses.
    QTest::newRow("Gillham C 000") << sim::gillhamField(0x03, 0) << -9;
    // The value -9 marks an altitude that could not be decoded. Real results are multiples of 25
    // ft, or of 100 ft in the Gillham code, so it cannot be mistaken for one, not even among the
    // negative altitudes.
    QTest::newRow("Gillham C 101") << sim::gillhamField(0x03, 5) << -9;
    QTest::newRow("Gillham C 111") << sim::gillhamField(0x01, 7) << -9;
    // With the flag bit clear this field takes the Gillham path, where C 000 is invalid, so it
    // must give the marker and not some low altitude.
    QTest::newRow("all zero") << 0u << -9;
}

void ES1090Test::altitude() {
    QFETCH(unsigned, field);
    QFETCH(int, altitude);
    Squitter f = PositionSquitter(17, 5, kAddress, 11, field, 42.5, -71.1, 0);
    // No ownship position is set and the squitter has no partner, so it cannot be placed. The
    // altitude must be decoded all the same.
    Receiver r;
    r.Send(f);
    QVERIFY(r.Find(kAddress));
    QCOMPARE(r.Find(kAddress)->altitude, altitude);
}

// Every Mode C altitude from -1200 ft to 126700 ft, through GillhamToAltitude's own layout.
void ES1090Test::gillhamEveryHundredFeet() {
    // The range is exactly what the code can hold: eight bits for the 500-ft group and five
    // patterns within each make 1280 altitudes, from k = 0 at -1200 ft to k = 1279 at 126700 ft.
    for (int feet = -1200; feet <= 126700; feet += 100) {
        // k counts 100-ft steps from the bottom. Its quotient by 5 is the 500-ft group, sent in
        // Gray code, and its remainder picks the step inside the group. For 0 ft, k = 12, the
        // group is 2 with Gray code 3, the step is 3 with C pattern 2, and the code is 3 << 3 | 2
        // = 26.
        const int k = (feet + 1200) / 100;
        const unsigned fives = unsigned(k / 5);
        unsigned hundreds = unsigned(k % 5) + 1;
        if (fives & 1)
            hundreds = 6 - hundreds;
        // Odd groups run through the patterns backwards, so neighbouring altitudes differ in one
        // bit even across a group edge: -800 ft is group 0, step 5, code 4, and -700 ft is group
        // 1, step 1 reflected to 5, code 12. Steps stay within 1 to 5, so entry 0 is never used.
        static const unsigned kC[6] = {0, 1, 3, 2, 6, 4};
        const int code = int(((fives ^ (fives >> 1)) << 3) | kC[hundreds]);
        QCOMPARE(GillhamToAltitude(code), feet);
    }
}

// On both sides of every transition latitude of the standard's table.
void ES1090Test::nlAtTheTransitionLatitudes() {
    const double* t = kTransitions;
    // Stops before the last entry, 87 degrees, whose two sides and exact value nlAndMod_data
    // covers. For k = 0 the checks are 59 zones just below 10.47047130 and 58 just above.
    for (size_t k = 0; k + 1 < std::size(kTransitions); ++k) {
        for (double sign : {1.0, -1.0}) {
            // The margin of 1e-4 degrees is far wider than the spacing of float values below 90,
            // under 1e-5, so the rounded latitude stays on the side it was meant for. The negated
            // values check that the zone count is the same in both hemispheres.
            const float below = float(sign * (t[k] - 1e-4)), above = float(sign * (t[k] + 1e-4));
            QCOMPARE(NL1090(below), 59 - int(k));
            QCOMPARE(NL1090(above), 58 - int(k));
        }
    }
}

void ES1090Test::nlAndMod_data() {
    QTest::addColumn<float>("lat");
    QTest::addColumn<int>("nl");
    QTest::newRow("equator") << 0.0f << 59;
    QTest::newRow("just off the equator") << 1e-6f << 59;
    QTest::newRow("86.9") << 86.9f << 2;
    // Exactly 87 degrees still has two zones, in both hemispheres; one zone begins only beyond it.
    // A change of the comparison from inclusive to exclusive shows up here and nowhere in the
    // transition test.
    QTest::newRow("87") << 87.0f << 2;
    QTest::newRow("-87") << -87.0f << 2;
    QTest::newRow("87.0001") << 87.0001f << 1;
    QTest::newRow("88") << 88.0f << 1;
    QTest::newRow("90") << 90.0f << 1;
    QTest::newRow("-90") << -90.0f << 1;
}

void ES1090Test::nlAndMod() {
    QFETCH(float, lat);
    QFETCH(int, nl);
    QCOMPARE(NL1090(lat), nl);
    // The result takes the sign of the divisor, unlike std::fmod, which would return -1.5. Zone
    // arithmetic needs this, since zone differences and southern or western angles go negative.
    // The operands are exact in binary, so no rounding enters.
    QCOMPARE(MOD1090(-1.5f, 6.0f), 4.5f);
    QCOMPARE(MOD1090(7.5f, 6.0f), 1.5f);
}

void ES1090Test::localPosition_data() {
    QTest::addColumn<double>("refLat"); // the ownship position
    QTest::addColumn<double>("refLon");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    struct Row {
        const char* name;
        double refLat, refLon, lat, lon;
    };
    // Each target lies well within half a zone of its reference, the condition for a single
    // message to have only one nearest solution. Close to the poles the longitude zones are up to
    // 360 degrees wide, so there even references far off in longitude serve.
    const Row rows[] = {
        {"ownship reference", 47.45, -122.31, 47.9, -121.6},
        {"ownship reference, zone edge", 42.4, -71.016, 44.4, -69.0},
        {"southern hemisphere", -33.9, 151.2, -34.5, 150.4},
        {"near the equator", 0.01, -0.02, -0.3, 0.4},
        {"across the antimeridian eastwards", 51.0, 179.95, 51.1, -179.9},
        {"across the antimeridian westwards", -17.0, -179.95, -16.8, 179.7},
        {"at the antimeridian", 10.0, 179.99, 10.0, -180.0},
        {"just below 87", 86.9, 20.0, 86.95, 25.0},
        {"at 87", 87.0, -40.0, 87.0, -39.0},
        {"above 87", 88.5, 100.0, 88.2, 130.0},
        {"next to the north pole", 89.9, 10.0, 89.95, -120.0},
        {"next to the south pole", -89.9, -10.0, -89.99, 170.0},
    };
    // Each place is sent in both formats. The tag must go on ending in "even" or "odd", because
    // localPosition has no column for the format and reads it from the end of the tag.
    for (const Row& r : rows)
        for (unsigned odd : {0u, 1u})
            QTest::newRow(qPrintable(QString("%1, %2").arg(r.name, odd ? "odd" : "even")))
                << r.refLat << r.refLon << r.lat << r.lon;
}

// A single message, even or odd, decodes against a nearby ownship to where the target is.
void ES1090Test::localPosition() {
    QFETCH(double, refLat);
    QFETCH(double, refLon);
    QFETCH(double, lat);
    QFETCH(double, lon);
    const unsigned odd = QString(QTest::currentDataTag()).endsWith("odd") ? 1 : 0;
    Receiver r;
    r.Ownship(refLat, refLon);
    // Moves the time off its starting value, so the comparison with positionTime at the end shows
    // that the time was taken when this message was decoded.
    r.clock.now += 250;
    r.Send(PositionSquitter(17, 5, kAddress, 11, sim::altitudeField(9000, false), lat, lon, odd));
    GDL90Target* t = r.Find(kAddress);
    QVERIFY(t && t->positionValid && t->airborne);
    const double gotLat = t->reportedLatitude / kDegToRad,
                 gotLon = t->reportedLongitude / kDegToRad;
    QVERIFY2(std::fabs(gotLat - lat) < kCPRTolerance, qPrintable(QString::number(gotLat, 'f', 6)));
    // Near the poles a longitude zone is wide: compare the distance along the parallel.
    const double lonScale = std::max(std::cos(lat * kDegToRad), 1e-3);
    // At 89.95 degrees the cosine is about 0.00087, so the floor of 0.001 takes over and allows
    // 0.2 degrees of longitude, a very short distance there. Without a floor the check would go
    // slack right at the pole.
    QVERIFY2(AngleDifferenceDeg(gotLon, lon) * lonScale < kCPRTolerance * 2,
             qPrintable(QString::number(gotLon, 'f', 6)));
    // The longitude range is half open: the antimeridian itself may come out as -180 but never as
    // 180.
    QVERIFY2(gotLon >= -180 && gotLon < 180, qPrintable(QString::number(gotLon, 'f', 6)));
    // No velocity has arrived, so the current and the lead position must both equal the reported
    // one, and the lead point must not claim to be valid.
    QCOMPARE(t->latitude, t->reportedLatitude);
    QCOMPARE(t->leadLongitude, t->reportedLongitude);
    QVERIFY(!t->leadValid);
    QCOMPARE(t->altitude, 9000);
    QCOMPARE(t->positionTime, r.clock.now);
}

namespace {

// Where a target's last reported position is, in degrees; false when none is valid.
bool PlacedAt(Receiver& r, double* lat, double* lon) {
    const GDL90Target* t = r.Find(kAddress);
    if (!t || !t->positionValid)
        return false;
    *lat = t->reportedLatitude / kDegToRad;
    *lon = t->reportedLongitude / kDegToRad;
    // True only when the newest message did the placing. A position kept from an earlier message
    // still fills lat and lon, but returns false because its time is old. The clock must therefore
    // move between two Sends, or an older position would pass as new.
    return t->positionTime == r.clock.now;
}

// Every position built here has the same altitude, 9000 ft, and type code 11, so only place,
// format and source vary. The default is an ordinary DF 17 squitter; ownReference passes DF 18
// with control 2 for fine TIS-B.
Squitter At(double lat, double lon, bool odd, unsigned df = 17, unsigned control = 5) {
    return PositionSquitter(df, control, kAddress, 11, sim::altitudeField(9000, false), lat, lon,
                            odd ? 1 : 0);
}

// Within a CPR step of the position, along the meridian and along the parallel.
bool Near(double gotLat, double gotLon, double lat, double lon) {
    // The same measure as in localPosition: the longitude error is shrunk to its distance along
    // the parallel, with a floor near the poles, and may be twice the latitude tolerance.
    const double lonScale = std::max(std::cos(lat * kDegToRad), 1e-3);
    return std::fabs(gotLat - lat) < kCPRTolerance &&
           AngleDifferenceDeg(gotLon, lon) * lonScale < 2 * kCPRTolerance;
}

QString Where(double lat, double lon) {
    return QString("%1 %2").arg(lat, 0, 'f', 6).arg(lon, 0, 'f', 6);
}

} // namespace

void ES1090Test::publishedPair_data() {
    QTest::addColumn<bool>("oddLatest");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    // The same two squitters give two answers, because the position is the one where the later of
    // them was sent. The order of sending alone decides which row's values are right.
    QTest::newRow("even, then odd") << true << 52.26578 << 3.93891;
    QTest::newRow("odd, then even") << false << 52.25720 << 3.91937;
}

// A published even/odd pair with its published global decode, no ownship position known.
void ES1090Test::publishedPair() {
    QFETCH(bool, oddLatest);
    QFETCH(double, lat);
    QFETCH(double, lon);
    const Bytes even = Published("8D40621D58C382D690C8AC2863A7");
    const Bytes odd = Published("8D40621D58C386435CC412692AD6");
    Receiver r;
    r.Send(oddLatest ? even : odd);
    // The first squitter creates the target and gives its altitude without a position. The second
    // Send must update this same object, since t is not looked up again.
    GDL90Target* t = r.Find(0x40621D);
    QVERIFY(t && !t->positionValid);
    QCOMPARE(t->altitude, 38000);
    r.clock.now += 2000;
    r.Send(oddLatest ? odd : even);
    QVERIFY(t->positionValid && t->airborne);
    QCOMPARE(t->positionTime, r.clock.now);
    QVERIFY2(std::fabs(t->reportedLatitude / kDegToRad - lat) < 1e-5 &&
                 std::fabs(t->reportedLongitude / kDegToRad - lon) < 1e-5,
             qPrintable(Where(t->reportedLatitude / kDegToRad, t->reportedLongitude / kDegToRad)));
}

void ES1090Test::globalPair_data() {
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lon1");
    QTest::addColumn<bool>("odd1");
    QTest::addColumn<double>("lat2"); // the second, of the other format
    QTest::addColumn<double>("lon2");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("placed"); // by the second
    QTest::newRow("Seattle, even then odd")
        << 47.6 << -122.3 << false << 47.602 << -122.297 << 1000 << true;
    QTest::newRow("Seattle, odd then even")
        << 47.6 << -122.3 << true << 47.602 << -122.297 << 1000 << true;
    // The limit is inclusive: a gap of exactly 10000 ms still makes a pair, one millisecond more
    // does not. The target also moves between the two, so the result shows which of the two places
    // was reported.
    QTest::newRow("10 s apart") << 47.6 << -122.3 << false << 47.62 << -122.27 << 10000 << true;
    QTest::newRow("10.001 s apart")
        << 47.6 << -122.3 << false << 47.62 << -122.27 << 10001 << false;
    QTest::newRow("odd 10.001 s after even")
        << 47.6 << -122.3 << true << 47.62 << -122.27 << 10001 << false;
    QTest::newRow("Sydney") << -33.9 << 151.2 << false << -33.902 << 151.203 << 500 << true;
    QTest::newRow("Tierra del Fuego")
        << -54.8 << -68.3 << true << -54.801 << -68.302 << 500 << true;
    // The two longitudes differ by only 0.003 degrees but have opposite signs. Neither the
    // decoding nor the comparison may treat them as nearly 360 degrees apart.
    QTest::newRow("over the antimeridian")
        << 51.0 << 179.999 << false << 51.0 << -179.998 << 500 << true;
    QTest::newRow("over the equator") << 0.001 << 10.0 << true << -0.001 << 10.0 << 500 << true;
    QTest::newRow("over the Greenwich meridian")
        << 51.48 << -0.001 << false << 51.48 << 0.002 << 500 << true;
    QTest::newRow("beyond 87") << 87.4 << -170.0 << false << 87.401 << -169.98 << 500 << true;
    QTest::newRow("next to the south pole")
        << -89.5 << 45.0 << true << -89.5 << 45.1 << 500 << true;
}

// A first squitter with no reference places nothing; the second, of the other format, places
// the target where the second was sent, when it comes within 10 s of the first.
void ES1090Test::globalPair() {
    QFETCH(double, lat1);
    QFETCH(double, lon1);
    QFETCH(bool, odd1);
    QFETCH(double, lat2);
    QFETCH(double, lon2);
    QFETCH(int, gapMs);
    QFETCH(bool, placed);
    Receiver r;
    r.Send(At(lat1, lon1, odd1));
    double lat = 0, lon = 0;
    QVERIFY(r.Find(kAddress));
    QVERIFY(!PlacedAt(r, &lat, &lon));
    QCOMPARE(r.Find(kAddress)->altitude, 9000);
    r.clock.now += gapMs;
    r.Send(At(lat2, lon2, !odd1));
    QCOMPARE(PlacedAt(r, &lat, &lon), placed);
    // There was no earlier position to fall back on, so a pair that is refused must leave the
    // target with no valid position at all, not merely with an old one.
    QVERIFY(r.Find(kAddress)->positionValid == placed);
    if (placed)
        QVERIFY2(Near(lat, lon, lat2, lon2), qPrintable(Where(lat, lon)));
}

void ES1090Test::zoneEdgeWaitsForTheNextPair_data() {
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lat2");
    QTest::addColumn<double>("lat3");
    QTest::addColumn<bool>("odd1");
    // Northwards and southwards over the edges from 59 to 58 and from 2 to 1 zones.
    QTest::newRow("59/58 northwards") << 10.4703 << 10.4707 << 10.4709 << false;
    // The edge lies at 10.47047130 degrees: 10.4707 has 58 longitude zones, 10.4703 and 10.4701
    // have 59. The third latitude always stays on the second one's side, so those two agree on the
    // zone count.
    QTest::newRow("59/58 southwards, odd first") << 10.4707 << 10.4703 << 10.4701 << true;
    QTest::newRow("2/1 northwards") << 86.9997 << 87.0003 << 87.0006 << true;
    QTest::newRow("58/59 south of the equator") << -10.4703 << -10.4707 << -10.4709 << false;
}

// An even and an odd position on either side of a zone edge place nothing; the next squitter,
// paired with the one before it on its side, places the target.
void ES1090Test::zoneEdgeWaitsForTheNextPair() {
    QFETCH(double, lat1);
    QFETCH(double, lat2);
    QFETCH(double, lat3);
    QFETCH(bool, odd1);
    // These two checks are about the row, not the receiver: the first pair has to straddle an edge
    // and the second has to lie on one side. An edited latitude that breaks this fails here
    // instead of testing something else.
    QVERIFY(NL1090(float(lat1)) != NL1090(float(lat2)));
    QCOMPARE(NL1090(float(lat2)), NL1090(float(lat3)));
    Receiver r;
    double lat = 0, lon = 0;
    r.Send(At(lat1, 20.0, odd1));
    r.clock.now += 500;
    r.Send(At(lat2, 20.0, !odd1));
    QVERIFY(!PlacedAt(r, &lat, &lon));
    QVERIFY(!r.Find(kAddress)->positionValid);
    r.clock.now += 500;
    // Sent in the first squitter's format, so it takes that one's place. The pair is now the
    // second and third, 500 ms apart and with equal zone counts, and the result is the third one's
    // position.
    r.Send(At(lat3, 20.0, odd1));
    QVERIFY(PlacedAt(r, &lat, &lon));
    QVERIFY2(Near(lat, lon, lat3, 20.0), qPrintable(Where(lat, lon)));
}

void ES1090Test::ownReference_data() {
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<bool>("tisb");
    QTest::newRow("20 s later") << 20000 << true << false;
    // The age limit for the target's own position is inclusive, like the one for pairs: 300000 ms
    // serves as a reference, 300001 ms does not.
    QTest::newRow("300 s later") << 300000 << true << false;
    QTest::newRow("300.001 s later") << 300001 << false << false;
    QTest::newRow("fine TIS-B, 20 s later") << 20000 << true << true;
    QTest::newRow("fine TIS-B, 300.001 s later") << 300001 << false << true;
}

// Once placed, a target's single squitter decodes against its own position while that is
// recent, when its last squitter of the other format is too old to pair with. No ownship
// position is known.
void ES1090Test::ownReference() {
    QFETCH(int, gapMs);
    QFETCH(bool, placed);
    QFETCH(bool, tisb);
    const unsigned df = tisb ? 18 : 17, control = tisb ? 2 : 5;
    Receiver r;
    double lat = 0, lon = 0;
    r.Send(At(47.6, -122.3, false, df, control));
    QVERIFY(!PlacedAt(r, &lat, &lon));
    r.clock.now += 500;
    r.Send(At(47.601, -122.299, true, df, control));
    QVERIFY(PlacedAt(r, &lat, &lon));
    // The moment of the only fix so far. When the late squitter cannot be placed, the position
    // must keep this time, so that an old position does not look fresh merely because the target
    // was heard again.
    const TimeMs fixed = r.clock.now;
    r.clock.now += gapMs;
    // The last odd squitter is at least 20 s old by now, beyond the 10 s for a pair, so only the
    // target's own position is left as a reference. It is about 0.6 degrees of latitude away, well
    // inside half a zone.
    r.Send(At(48.2, -121.5, false, df, control));
    QCOMPARE(PlacedAt(r, &lat, &lon), placed);
    if (placed)
        QVERIFY2(Near(lat, lon, 48.2, -121.5), qPrintable(Where(lat, lon)));
    else
        QCOMPARE(r.Find(kAddress)->positionTime, fixed);
}

void ES1090Test::ownshipReference_data() {
    QTest::addColumn<int>("ownship"); // 0 none, 1 a valid position, 2 a report without one
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<bool>("placed");
    // Around an ownship at 47.45 N 122.31 W.
    QTest::newRow("100 NM north") << 1 << 49.12 << -122.31 << true;
    QTest::newRow("150 NM east") << 1 << 47.45 << -118.6 << true;
    // Decoding against a reference picks the solution nearest to it, which is right only within
    // half a zone. An even latitude zone is 6 degrees, so half is 3 degrees or 180 NM. This row
    // and the next stand on either side of that distance.
    QTest::newRow("170 NM south-west") << 1 << 45.5 << -125.5 << true;
    QTest::newRow("190 NM north-east") << 1 << 49.95 << -119.31 << false;
    QTest::newRow("over Seattle, no ownship") << 0 << 47.6 << -122.3 << false;
    QTest::newRow("over Seattle, ownship without a position") << 2 << 47.6 << -122.3 << false;
}

// A single squitter decodes against the ownship position only where that cannot be ambiguous.
void ES1090Test::ownshipReference() {
    QFETCH(int, ownship);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(bool, placed);
    // A new receiver for each format; with a shared one the odd squitter would pair with the even
    // one and be placed without any ownship.
    for (bool odd : {false, true}) {
        Receiver r;
        if (ownship)
            r.Ownship(47.45, -122.31);
        // In case 2 the ownship keeps plausible coordinates close to the target but is marked as
        // having no position. The decoder has to look at the flag and not at the numbers.
        r.gdl.ownship.positionValid = ownship == 1;
        r.Send(At(lat, lon, odd));
        double gotLat = 0, gotLon = 0;
        QCOMPARE(PlacedAt(r, &gotLat, &gotLon), placed);
        QCOMPARE(r.Find(kAddress)->positionValid, placed);
        if (placed)
            QVERIFY2(Near(gotLat, gotLon, lat, lon), qPrintable(Where(gotLat, gotLon)));
    }
}

void ES1090Test::velocity_data() {
    QTest::addColumn<int>("subtype");
    QTest::addColumn<bool>("west");
    QTest::addColumn<int>("east");
    QTest::addColumn<bool>("south");
    QTest::addColumn<int>("north");
    QTest::addColumn<int>("speed");
    QTest::addColumn<double>("track"); // degrees; NaN: no valid track
    QTest::newRow("east") << 1 << false << 101 << false << 1 << 100 << 90.0;
    QTest::newRow("west") << 1 << true << 101 << false << 1 << 100 << -90.0;
    QTest::newRow("north") << 1 << false << 1 << false << 251 << 250 << 0.0;
    QTest::newRow("south") << 1 << false << 1 << true << 251 << 250 << 180.0;
    // 300 kt west and 400 kt south make 500 kt. Tracks come from north over east, so the angle is
    // atan2(-300, -400) = -143.13 degrees.
    QTest::newRow("south-west") << 1 << true << 301 << true << 401 << 500 << -143.130102;
    // 10 kt each way make 14.14 kt; the speed is cut to whole knots.
    QTest::newRow("north-east, truncated") << 1 << false << 11 << false << 11 << 14 << 45.0;
    QTest::newRow("supersonic east") << 2 << false << 101 << false << 1 << 400 << 90.0;
    QTest::newRow("supersonic north-west")
        << 2 << true << 301 << false << 401 << 2000 << -36.869898;
    // The largest ten-bit magnitude gives 1022 * 4 = 4088 kt each way, so the speed is 5781.3 cut
    // to 5781. It shows that the sum of the squares and the speed field hold the largest values
    // that can be sent.
    QTest::newRow("largest magnitudes") << 2 << false << 1023 << false << 1023 << 5781 << 45.0;
    // Standing still has no direction.
    QTest::newRow("0 kt") << 1 << false << 1 << false << 1 << 0 << qQNaN();
    QTest::newRow("0 kt, signs set") << 1 << true << 1 << true << 1 << 0 << qQNaN();
    QTest::newRow("0 kt, supersonic") << 2 << false << 1 << false << 1 << 0 << qQNaN();
}

void ES1090Test::velocity() {
    QFETCH(int, subtype);
    QFETCH(bool, west);
    QFETCH(int, east);
    QFETCH(bool, south);
    QFETCH(int, north);
    QFETCH(int, speed);
    QFETCH(double, track);
    Receiver r;
    r.Send(VelocitySquitter(17, 5, kAddress, unsigned(subtype), west, unsigned(east), south,
                            unsigned(north)));
    GDL90Target* t = r.Find(kAddress);
    QVERIFY(t);
    QVERIFY(t->speedValid && t->airborne);
    QCOMPARE(t->speed, speed);
    // A valid track and its type go together: type 3 with a track, 0 without. The speed stays
    // valid at 0 kt, as standing still is a known speed.
    QCOMPARE(t->trackValid, !qIsNaN(track));
    if (t->trackValid) {
        QVERIFY2(AngleDifferenceDeg(t->track / kDegToRad, track) < 1e-4,
                 qPrintable(QString::number(t->track / kDegToRad, 'f', 6)));
        QCOMPARE(int(t->trackType), 3);
    } else {
        QCOMPARE(int(t->trackType), 0);
    }
    // A lead point needs a position to start from, so velocity alone must not make one.
    QVERIFY(!t->positionValid && !t->leadValid);
}

// Coming to a stop ends the track and the lead point an earlier velocity gave.
void ES1090Test::standingStillEndsTrackAndLead() {
    Receiver r;
    r.Ownship(47.45, -122.31);
    r.Send(PositionSquitter(17, 5, kAddress, 11, sim::altitudeField(4000, false), 47.6, -122.0, 1));
    r.Send(VelocitySquitter(17, 5, kAddress, 1, true, 401, false, 301));
    GDL90Target* t = r.Find(kAddress);
    QVERIFY(t && t->positionValid && t->trackValid && t->leadValid);
    // Magnitude 1 in both components means a known speed of 0 kt, so this message does change the
    // target. Magnitude 0 would mean no information and leave the old speed and track, as
    // missingComponentKeepsSpeedAndTrack checks.
    r.Send(VelocitySquitter(17, 5, kAddress, 1, false, 1, false, 1));
    QVERIFY(t->speedValid && !t->trackValid && !t->leadValid);
    QCOMPARE(t->speed, 0);
    // The lead point goes back to the reported position as well as losing its flag, so a reader of
    // the coordinates does not get the old point ahead.
    QCOMPARE(t->leadLatitude, t->reportedLatitude);
    QCOMPARE(t->leadLongitude, t->reportedLongitude);
}

void ES1090Test::missingComponentKeepsSpeedAndTrack_data() {
    QTest::addColumn<int>("subtype");
    QTest::addColumn<int>("east");
    QTest::addColumn<int>("north");
    // What the decoder returns when called directly: false only when a ground-speed subtype lacks
    // a component. Airspeed and reserved subtypes return true although they change nothing, so the
    // result does not say whether a speed was set.
    QTest::addColumn<bool>("result");
    QTest::newRow("no east-west") << 1 << 0 << 200 << false;
    QTest::newRow("no north-south") << 1 << 200 << 0 << false;
    QTest::newRow("neither, supersonic") << 2 << 0 << 0 << false;
    QTest::newRow("airspeed subtype") << 3 << 200 << 200 << true;
    QTest::newRow("supersonic airspeed subtype") << 4 << 200 << 200 << true;
    // Reserved subtypes carry nothing this decoder knows.
    for (int subtype : {5, 6, 7})
        QTest::newRow(qPrintable(QString("reserved subtype %1").arg(subtype)))
            << subtype << 200 << 200 << true;
}

// A velocity without both components, of the airspeed kind or of a reserved subtype leaves
// what an earlier one set, sent as a message (DF 17 and fine TIS-B) and given to the decoder.
void ES1090Test::missingComponentKeepsSpeedAndTrack() {
    QFETCH(int, subtype);
    QFETCH(int, east);
    QFETCH(int, north);
    QFETCH(bool, result);
    Receiver r;
    r.Send(VelocitySquitter(17, 5, kAddress, 1, false, 121, false, 1));
    GDL90Target* t = r.Find(kAddress);
    QVERIFY(t && t->speed == 120);
    // The first velocity gave 121 - 1 = 120 kt due east. The messages that follow point west and
    // south with other magnitudes, so taking over even one component would change the speed or the
    // track.
    auto unchanged = [t] {
        return t->speed == 120 && AngleDifferenceDeg(t->track / kDegToRad, 90) < 1e-4 &&
               t->speedValid && t->trackValid;
    };
    for (unsigned df : {17u, 18u}) {
        r.Send(VelocitySquitter(df, df == 17 ? 5 : 2, kAddress, unsigned(subtype), true,
                                unsigned(east), true, unsigned(north)));
        QVERIFY2(unchanged(), qPrintable(QString("DF %1: %2 kt").arg(df).arg(t->speed)));
    }
    const Squitter f = VelocitySquitter(17, 5, kAddress, unsigned(subtype), true, unsigned(east),
                                        true, unsigned(north));
    // Calling the decoder directly skips the message path, so the test itself holds targetMutex,
    // as is due while a target in the table is changed. It is taken after the last Send.
    QMutexLocker lock(&r.gdl.targetMutex);
    QCOMPARE(r.gdl.Decode1090AirborneVelocityMessage(f.data(), *t, uint8_t(subtype)), result);
    QVERIFY(unchanged());
}

namespace {
// Bits that can be combined in the fields column of routing_data; routing compares each with its
// valid flag, so a field that was decoded without being expected fails too.
enum Field { None = 0, Position = 1, Velocity = 2, Callsign = 4 };
}

void ES1090Test::routing_data() {
    QTest::addColumn<Squitter>("frame");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("kept");    // a target with the address is in the table after it
    QTest::addColumn<bool>("renewed"); // lastUpdate is now
    QTest::addColumn<int>("fields");   // what was decoded into the target
    QTest::addColumn<int>("fromUAT");  // expected value; -1: as before (true)
    QTest::addColumn<int>("relayed");  // expected value; -1: as before (false)
    const uint32_t alt = sim::altitudeField(6000, false);
    auto pos = [alt](unsigned df, unsigned control, unsigned tc) {
        return PositionSquitter(df, control, kAddress, tc, alt, 42.5, -71.1, 0);
    };
    auto vel = [](unsigned df, unsigned control, unsigned subtype) {
        return VelocitySquitter(df, control, kAddress, subtype, false, 101, false, 1);
    };
    auto id = [](unsigned df, unsigned control, unsigned tc) {
        return IdentificationSquitter(df, control, kAddress, tc, sim::callsignCodes("ABC123  "));
    };
    // One row gives two tests. keptNew says whether the frame adds an address not yet in the
    // table, renewedKnown whether it refreshes the time of one that is. The two differ for frames
    // that show a known target is still there but are not enough to start one.
    struct Row {
        const char* name;
        Squitter frame;
        bool keptNew;
        bool renewedKnown;
        int fields, fromUAT, relayed;
    };
    // A DF 17 airspeed or reserved velocity renews a known target but adds none, while under DF 18
    // with control 0 or 5 it adds one. Coarse TIS-B renews and marks as relayed without decoding
    // fields. Controls 4, 6 and 7 renew only. DF 11, 16, 20 and DF 19 with a nonzero application
    // field do nothing.
    const Row rows[] = {
        {"DF 17 TC 19 ST 4", vel(17, 5, 4), false, true, None, 0, 0},
        {"DF 17 TC 19 ST 1", vel(17, 5, 1), true, true, Velocity, 0, 0},
        {"DF 17 TC 19 ST 5 reserved", vel(17, 5, 5), false, true, None, 0, 0},
        {"DF 17 TC 19 ST 6 reserved", vel(17, 5, 6), false, true, None, 0, 0},
        {"DF 17 TC 19 ST 7 reserved", vel(17, 5, 7), false, true, None, 0, 0},
        {"DF 18 CF 0 TC 19 ST 6 reserved", vel(18, 0, 6), true, true, None, 0, 0},
        {"DF 18 CF 5 TC 19 ST 5 fine reserved", vel(18, 5, 5), true, true, None, 0, 1},
        {"DF 17 TC 11", pos(17, 5, 11), true, true, Position, 0, 0},
        {"DF 17 TC 9", pos(17, 0, 9), true, true, Position, 0, 0},
        {"DF 17 TC 18", pos(17, 5, 18), true, true, Position, 0, 0},
        {"DF 17 TC 20 GNSS height", pos(17, 5, 20), true, true, Position, 0, 0},
        {"DF 17 TC 22", pos(17, 5, 22), true, true, Position, 0, 0},
        {"DF 17 TC 4", id(17, 5, 4), true, true, Callsign, 0, 0},
        {"DF 17 TC 1", id(17, 5, 1), true, true, Callsign, 0, 0},
        {"DF 17 TC 0", pos(17, 5, 0), false, true, None, 0, 0},
        {"DF 17 TC 6 surface", pos(17, 5, 6), false, true, None, 0, 0},
        {"DF 17 TC 23", pos(17, 5, 23), false, true, None, 0, 0},
        {"DF 17 TC 31", pos(17, 5, 31), false, true, None, 0, 0},
        {"DF 18 CF 0 TC 19 ST 4", vel(18, 0, 4), true, true, None, 0, 0},
        {"DF 18 CF 0 TC 19 ST 1", vel(18, 0, 1), true, true, Velocity, 0, 0},
        {"DF 18 CF 1 TC 11", pos(18, 1, 11), true, true, Position, 0, 0},
        {"DF 18 CF 0 TC 4", id(18, 0, 4), true, true, Callsign, 0, 0},
        {"DF 19 AF 0 TC 11", pos(19, 0, 11), true, true, Position, 0, 0},
        {"DF 19 AF 0 TC 19 ST 4", vel(19, 0, 4), true, true, None, 0, 0},
        {"DF 19 AF 0 TC 3", id(19, 0, 3), true, true, Callsign, 0, 0},
        {"DF 19 AF 1 TC 11", pos(19, 1, 11), false, false, None, -1, -1},
        {"DF 18 CF 2 TC 11 fine", pos(18, 2, 11), true, true, Position, 0, 1},
        // Type code 0 says the position is unknown: heard, and nothing placed.
        {"DF 18 CF 2 TC 0 fine", pos(18, 2, 0), true, true, None, 0, 1},
        {"DF 18 CF 5 TC 0 fine", pos(18, 5, 0), true, true, None, 0, 1},
        {"DF 18 CF 5 TC 19 ST 1 fine", vel(18, 5, 1), true, true, Velocity, 0, 1},
        {"DF 18 CF 5 TC 19 ST 4 fine", vel(18, 5, 4), true, true, None, 0, 1},
        {"DF 18 CF 2 TC 4", id(18, 2, 4), false, true, None, 0, 1},
        {"DF 18 CF 3 TC 11 coarse", pos(18, 3, 11), false, true, None, -1, 1},
        {"DF 18 CF 3 TC 19", vel(18, 3, 1), false, true, None, -1, 1},
        {"DF 18 CF 4 TC 11", pos(18, 4, 11), false, true, None, -1, -1},
        {"DF 18 CF 6 TC 19", vel(18, 6, 1), false, true, None, -1, -1},
        {"DF 18 CF 7 TC 4", id(18, 7, 4), false, true, None, -1, -1},
        {"DF 11", pos(11, 5, 11), false, false, None, -1, -1},
        {"DF 20", pos(20, 0, 11), false, false, None, -1, -1},
        {"DF 16", pos(16, 0, 11), false, false, None, -1, -1},
    };
    for (const Row& r : rows) {
        // For a target that is not added, fields 0 and the value -2 are only fillers: routing
        // returns before it compares them. When a target is added, its time is necessarily now, so
        // keptNew serves for renewed as well.
        QTest::newRow(qPrintable(QString("%1, new").arg(r.name)))
            << r.frame << false << r.keptNew << r.keptNew << (r.keptNew ? r.fields : 0)
            << (r.keptNew ? r.fromUAT : -2) << (r.keptNew ? r.relayed : -2);
        // A known target stays in the table whatever the frame is, so kept is always true here,
        // even for frames the decoder ignores.
        QTest::newRow(qPrintable(QString("%1, known").arg(r.name)))
            << r.frame << true << true << r.renewedKnown << r.fields << r.fromUAT << r.relayed;
    }
}

// A known target starts as a UAT target without position, speed or call sign.
void ES1090Test::routing() {
    QFETCH(Squitter, frame);
    QFETCH(bool, known);
    QFETCH(bool, kept);
    QFETCH(bool, renewed);
    QFETCH(int, fields);
    QFETCH(int, fromUAT);
    QFETCH(int, relayed);
    Receiver r;
    r.Ownship(42.4, -71.016); // a single position squitter is placed against it
    if (known) {
        // Built by hand with the address high byte first and put into the table through
        // UpdateTarget, not by a message, so messageCount counts the tested frame alone. The time
        // lies 5 s back, which separates a renewed target from an untouched one.
        auto* old = new GDL90Target;
        old->address[0] = uint8_t(kAddress >> 16);
        old->address[1] = uint8_t(kAddress >> 8);
        old->address[2] = uint8_t(kAddress);
        old->fromUAT = true;
        old->lastUpdate = r.clock.now - 5000;
        r.gdl.UpdateTarget(old);
    }
    r.Send(frame);
    QCOMPARE(r.gdl.targets.size(), size_t(kept ? 1 : 0));
    // The message counts even when its frame is ignored or adds no target.
    QCOMPARE(r.gdl.messageCount.load(), 1u);
    if (!kept)
        return;
    GDL90Target* t = r.Find(kAddress);
    QVERIFY(t);
    QCOMPARE(t->lastUpdate, renewed ? r.clock.now : r.clock.now - 5000);
    QCOMPARE(t->positionValid, bool(fields & Position));
    QCOMPARE(t->speedValid, bool(fields & Velocity));
    QCOMPARE(t->callsignValid, bool(fields & Callsign));
    // With -1 the flag must be as it was: true for the known target, which starts as a UAT target,
    // and false for a new one. For relayed, -1 and 0 both mean false, since no target starts out
    // relayed.
    QCOMPARE(t->fromUAT, fromUAT == -1 ? known : fromUAT == 1);
    QCOMPARE(t->relayed, relayed == 1);
    QCOMPARE(r.gdl.counters.shortSquitters.load(), 0u);
}

void ES1090Test::shortSquittersCountedAndDropped_data() {
    QTest::addColumn<int>("length");
    for (int n : {1, 2, 5, 8, 14})
        QTest::newRow(qPrintable(QString("%1 bytes").arg(n))) << n;
}

// Cut short, a squitter is counted and dropped: the bytes beyond its end (which here would
// make a valid position) are never read.
void ES1090Test::shortSquittersCountedAndDropped() {
    QFETCH(int, length);
    Receiver r;
    // A complete squitter first, so the table holds one target. The cut ones carry another
    // address, and had one been decoded the table would grow to two.
    r.Send(PositionSquitter(17, 5, kAddress, 11, sim::altitudeField(9000, false), 42.5, -71.1, 0));
    const Bytes full = sim::es1090Message(
        PositionSquitter(17, 5, 0x111111, 11, sim::altitudeField(9000, false), 42.5, -71.1, 0));
    GDL90Message msg;
    // All 15 bytes are copied and only the length is short, so a decoder that ignored the length
    // would find a complete squitter. Length 1 is the bare message ID; 14 lacks just the last
    // byte.
    std::memcpy(msg.data, full.data(), full.size());
    msg.length = length;
    r.gdl.DecodeMessage(msg);
    QCOMPARE(r.gdl.counters.shortSquitters.load(), 1u);
    QCOMPARE(r.gdl.targets.size(), size_t(1));
    QCOMPARE(r.gdl.messageCount.load(), 2u);
    // Framed and through the de-framer the same holds.
    Feed(r.gdl, Frame(Bytes(full.begin(), full.begin() + length)));
    QCOMPARE(r.gdl.counters.shortSquitters.load(), 2u);
    QCOMPARE(r.gdl.targets.size(), size_t(1));
}

void ES1090Test::leadPoint_data() {
    QTest::addColumn<bool>("velocityFirst");
    QTest::newRow("velocity, then position") << true;
    QTest::newRow("position, then velocity") << false;
}

// One minute ahead at the decoded speed along the decoded track, from the reported position.
void ES1090Test::leadPoint() {
    QFETCH(bool, velocityFirst);
    Receiver r;
    r.Ownship(47.45, -122.31);
    const Squitter position =
        PositionSquitter(17, 5, kAddress, 11, sim::altitudeField(4000, false), 47.6, -122.0, 1);
    // 300 kt north, 400 kt west: 500 kt on 306.87 degrees.
    const Squitter velocity = VelocitySquitter(17, 5, kAddress, 1, true, 401, false, 301);
    // Either message alone must leave the lead point invalid. The second completes it, so both the
    // position and the velocity path have to compute it from what the other left.
    r.Send(velocityFirst ? velocity : position);
    GDL90Target* t = r.Find(kAddress);
    QVERIFY(t && !t->leadValid);
    r.Send(velocityFirst ? position : velocity);
    QVERIFY(t->leadValid);
    // Works in minutes of arc on a locally flat earth; the longitude difference is scaled by the
    // cosine of the latitude, which is already in radians.
    const double dNorth = (t->leadLatitude - t->reportedLatitude) / kDegToRad * 60;
    const double dEast =
        (t->leadLongitude - t->reportedLongitude) / kDegToRad * 60 * std::cos(t->reportedLatitude);
    // 3437.747 is the number of arc minutes in a radian, so the factor turns minutes of arc into
    // NM. At 500 kt one minute covers 500 / 60 = 8.33 NM.
    const double distance = std::hypot(dNorth, dEast) * 3440.69 / 3437.747; // NM of 1852 m
    QVERIFY2(std::fabs(distance - 500.0 / 60) < 0.02, qPrintable(QString::number(distance)));
    QVERIFY2(AngleDifferenceDeg(std::atan2(dEast, dNorth) / kDegToRad, 306.8699) < 0.1,
             qPrintable(QString::number(std::atan2(dEast, dNorth) / kDegToRad)));
    QVERIFY(std::fabs(t->reportedLatitude / kDegToRad - 47.6) < kCPRTolerance);
}

// The own aircraft's squitter (recognised by its call sign) sets the altitude correction from
// the ownship report's altitude; an invalid Gillham code leaves it.
void ES1090Test::ownshipAltitudeCorrection() {
    Receiver r;
    r.Ownship(47.45, -122.31, 5200);
    std::string tail = "N4VX";
    r.gdl.SetOwnshipTailNumber(tail);
    const Squitter other =
        PositionSquitter(17, 5, 0x222222, 11, sim::altitudeField(3000, false), 47.5, -122.3, 0);
    r.Send(other);
    // This target is not the own aircraft, so its 3000 ft must not count; otherwise the correction
    // would be 5200 - 3000 = 2200.
    QCOMPARE(r.gdl.GetOwnshipAltitudeCorrection(), 0);
    // The identification has to come before the positions: it marks the target as the ownship, and
    // only then does its altitude enter the correction.
    r.Send(IdentificationSquitter(17, 5, kAddress, 4, sim::callsignCodes("N4VX    ")));
    QVERIFY(r.Find(kAddress)->isOwnship);
    r.Send(
        PositionSquitter(17, 5, kAddress, 11, sim::altitudeField(5000, false), 47.45, -122.31, 0));
    // The report's altitude minus the squitter's: 5200 - 5000 = 200. The next squitter sends 5500
    // ft in the Gillham code and gives 5200 - 5500 = -300, so both altitude codes feed the
    // correction and the sign can go either way.
    QCOMPARE(r.gdl.GetOwnshipAltitudeCorrection(), 200);
    r.Send(
        PositionSquitter(17, 5, kAddress, 11, sim::altitudeField(5500, true), 47.45, -122.31, 1));
    QCOMPARE(r.gdl.GetOwnshipAltitudeCorrection(), -300);
    r.Send(PositionSquitter(17, 5, kAddress, 11, sim::gillhamField(3, 0), 47.45, -122.31, 1));
    QCOMPARE(r.Find(kAddress)->altitude, -9);
    // Had the marker -9 been used as an altitude, this would be 5209.
    QCOMPARE(r.gdl.GetOwnshipAltitudeCorrection(), -300);
}

// The decoder takes ownshipMutex inside targetMutex while other threads take each alone: the
// ownship poller, a reader walking the table, and a tail number set meanwhile. Run under a
// thread checker this shows races and lock-order faults; here it must at least finish. The
// writer starts only once both readers run, and between batches waits until each of them has
// got through its loop again, so the three overlap whatever the scheduler does.
void ES1090Test::lockOrderUnderLoad() {
    // These fields are written without a lock, which is allowed only because no other thread has
    // started yet.
    CGDL90 gdl(0);
    gdl.ownship.latitude = 47.45 * kDegToRad;
    gdl.ownship.longitude = -122.31 * kDegToRad;
    gdl.ownship.positionValid = true;
    std::string tail = "N4VX";
    gdl.SetOwnshipTailNumber(tail);
    std::vector<GDL90Message> messages;
    // Addresses with an odd index carry the own call sign, so half of the targets update the
    // altitude correction and bring the second mutex into play. The identification comes first for
    // each address, so its position is already seen as the ownship's in the first round.
    for (uint32_t a = 0; a < 40; ++a) {
        const uint32_t address = 0x100000 + a;
        const Squitter frames[] = {
            IdentificationSquitter(17, 5, address, 4,
                                   sim::callsignCodes(a % 2 ? "N4VX    " : "OTHER   ")),
            PositionSquitter(17, 5, address, 11, sim::altitudeField(4000 + int(a) * 100, false),
                             47.4 + a * 0.01, -122.3, a % 2),
            VelocitySquitter(18, 2, address, 1, false, 101 + a, true, 50),
        };
        // The messages are built in advance, so the writing loop below does nothing but decode.
        for (const Squitter& f : frames) {
            GDL90Message m;
            const Bytes bytes = sim::es1090Message(f);
            std::memcpy(m.data, bytes.data(), bytes.size());
            m.length = int(bytes.size());
            messages.push_back(m);
        }
    }
    std::atomic<bool> done{false};
    std::atomic<long> polls{0}, walks{0};
    std::thread poller([&] {
        unsigned long count = 0;
        GDL90Target copy;
        // The loop body runs before done is looked at, so each reader makes at least one pass.
        do {
            gdl.GetOwnship(copy, &count);
            gdl.GetOwnshipAltitudeCorrection();
            ++polls;
        } while (!done);
    });
    std::thread reader([&] {
        do {
            // The lock is held over the whole walk, because the iterator and the pointers it hands
            // out refer to the shared table. It is released before the tail number is set, so this
            // thread never holds both mutexes.
            gdl.LockTargets();
            gdl.StartTargetIterator();
            int n = 0;
            while (GDL90Target* t = gdl.GetNextTarget())
                n += t->positionValid ? 1 : 0;
            gdl.UnlockTargets();
            gdl.SetOwnshipTailNumber(tail);
            // n never drops below zero, so each pass adds one. The comparison also gives the
            // counted positions a use.
            walks += n >= 0 ? 1 : 0;
        } while (!done);
    });
    // Waits for both readers to finish one more pass; false after a minute without.
    auto readersMoved = [&] {
        const long p = polls, w = walks;
        QElapsedTimer waited;
        waited.start();
        // Goes on until both counters have changed, not just one. They are read into p and w
        // first, so a pass that was already under way may be the one that counts.
        while (polls == p || walks == w) {
            if (waited.elapsed() > 60000)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    // The first call returns once each reader has finished a pass, so both are running before the
    // first message is decoded.
    bool overlapped = readersMoved();
    for (int round = 0; round < 200 && overlapped; ++round) {
        for (GDL90Message& m : messages)
            gdl.DecodeMessage(m);
        // Checked in rounds 0, 20 and so on up to 180. When a reader stalls, the loop ends early
        // instead of waiting a minute again each time.
        if (round % 20 == 0)
            overlapped = readersMoved();
    }
    // Stop and join come before the checks: a failing QVERIFY2 returns from the function, and
    // destroying a std::thread that is still joinable ends the whole program.
    done = true;
    poller.join();
    reader.join();
    QVERIFY2(overlapped, "a reader made no progress for a minute");
    QCOMPARE(gdl.targets.size(), size_t(40));
    GDL90Target copy;
    gdl.GetOwnship(copy, nullptr);
    // The batch ends with address index 39, which is odd and so an own aircraft, at 4000 + 39 *
    // 100 = 7900 ft. Its position is the last to set the correction, whatever the readers did in
    // between.
    QCOMPARE(gdl.GetOwnshipAltitudeCorrection(), copy.altitude - (4000 + 39 * 100));
}

// Runs the tests with a QCoreApplication and so without a display. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(ES1090Test)
#include "tst_es1090.moc"
