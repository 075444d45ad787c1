// Tests of the simulated unit's traffic: the GDL90 and UAT report layouts read back bit by bit,
// base-40 call signs, pressure altitude, and the ownship and target streams of the traffic
// scenarios checked against the flight paths they come from.
#include "../../../tools/sim/traffic.h"
#include "flightpaths.h"
#include "gdl90protocol.h"
#include "simtestutil.h"

#include <QtTest>

#include <climits>
#include <cmath>

using gdl90::kPi;

using namespace sim;
using namespace simtest;

namespace {

// Stands for "no value" in the integer test columns; the test bodies turn it into a cleared valid
// flag.
constexpr int kNone = INT_MIN;

// Reads count bits starting at bit firstBit (7 the most significant) of byte firstByte, moving
// towards the least significant bit and on into the following bytes.
unsigned bitsAt(const QByteArray& m, int firstByte, int firstBit, int count) {
    // The result is built from the most significant bit down. bitsAt(m, 8, 7, 23) takes bytes 8
    // and 9 and the upper seven bits of byte 10, which leaves bit 0 of byte 10 to the next field.
    // The caller must keep the range inside the message and count at 32 or less.
    unsigned v = 0;
    int byte = firstByte, bit = firstBit;
    for (int i = 0; i < count; ++i) {
        v = (v << 1) | ((uint8_t(m[byte]) >> bit) & 1u);
        if (--bit < 0) {
            bit = 7;
            ++byte;
        }
    }
    return v;
}

// Reads a 24-bit two's complement value: 0xE00000 becomes -0x200000. No bits above the 24 may be
// set in v.
int signed24(unsigned v) {
    return (v & 0x800000) ? int(v) - 0x1000000 : int(v);
}

// The same for 12 bits, as used by the vertical rate: 0xFFF is -1 and 0xE02 is -510.
int signed12(unsigned v) {
    return (v & 0x800) ? int(v) - 0x1000 : int(v);
}

// A GDL90 angle: 24 bits, signed, 180/2^23 degrees per unit.
double gdl90Angle(const QByteArray& m, int offset) {
    // For example 0x200000 is 2097152 units, or 45 degrees, and 0xC00000 is -90 degrees.
    return signed24(bitsAt(m, offset, 7, 24)) * 180.0 / 8388608.0;
}

// The 23-bit latitude has a unit of 360/2^24 degrees and so spans only 180 degrees; southern
// latitudes sit in its upper half. Raw 6291456 is 135 degrees and reads as -45. Exactly 90 reads
// as -90, so the north pole itself has no code.
double uatLatitude(const QByteArray& m) {
    const double deg = bitsAt(m, 8, 7, 23) * 360.0 / 16777216.0;
    return deg >= 90 ? deg - 180 : deg;
}

// The field starts in the last bit of byte 10, right behind the latitude. Raw 12582912 is 270
// degrees and reads as -90; exactly 180 stays positive.
double uatLongitude(const QByteArray& m) {
    const double deg = bitsAt(m, 10, 0, 24) * 360.0 / 16777216.0;
    return deg > 180 ? deg - 360 : deg;
}

// Signed UAT velocity in knots (subsonic): 0 for none.
int uatVelocity(const QByteArray& m, int signByte, int signBit, int magByte, int magBit) {
    // The field holds the speed plus one, which keeps raw 0 free for "no value": raw 101 is 100
    // kt. A set sign bit means south or west.
    const int magnitude = int(bitsAt(m, magByte, magBit, 10)) - 1;
    return bitsAt(m, signByte, signBit, 1) ? -magnitude : magnitude;
}

// Undoes the base-40 packing of three characters per word. The category is the leading digit of
// the first word, so the remainder by 1600 removes it: 5721 leaves 921 = 23 * 40 + 1, which is
// "N1".
QString base40Text(uint16_t c1, uint16_t c2, uint16_t c3) {
    // Codes 36 to 39 all read as spaces, so that every remainder by 40 has a character.
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ    ";
    QString s;
    for (unsigned w : {c1 % 1600u, unsigned(c2), unsigned(c3)}) {
        s += QLatin1Char(digits[w / 1600 % 40]);
        s += QLatin1Char(digits[w / 40 % 40]);
        s += QLatin1Char(digits[w % 40]);
    }
    return s.mid(1); // the first "digit" of C1 is the category
}

// Brings an angle, or the difference of two, to between -180 and 180, so that 359 and 1 degree
// differ by 2 and not by 358.
double wrap180(double deg) {
    return std::remainder(deg, 360.0);
}

// Flat-earth distance (NM) and bearing (degrees) between two nearby points.
void offsetBetween(double lat1, double lon1, double lat2, double lon2, double* nm,
                   double* bearing) {
    // An angle in radians times the earth's radius gives the arc length. East-west arcs shrink
    // with the cosine of the latitude, taken half-way between the points, and wrap180 keeps the
    // difference small across the antimeridian. atan2 gets east first, which makes the bearing
    // clockwise from north, between -180 and 180.
    const double north = (lat2 - lat1) * kPi / 180 * kEarthRadiusNm;
    const double east =
        wrap180(lon2 - lon1) * kPi / 180 * kEarthRadiusNm * std::cos((lat1 + lat2) / 2 * kPi / 180);
    *nm = std::hypot(north, east);
    *bearing = std::atan2(east, north) * 180 / kPi;
}

// The GDL90 call sign field as sent: padded with spaces to eight bytes. A longer call sign is not
// cut here, so it would not match a report.
QByteArray callsignField(const char* callsign) {
    return QByteArray(callsign).leftJustified(8, ' ');
}

// Finds the target a report belongs to by its address, or -1 for an address that is no target's.
// The tests rely on no two targets sharing one.
int targetIndexOf(unsigned address) {
    for (std::size_t i = 0; i < simTargets().size(); ++i) {
        if (simTargets()[i].address == address)
            return int(i);
    }
    return -1;
}

} // namespace

// Both types are used as test data columns, which Qt Test stores by metatype.
Q_DECLARE_METATYPE(sim::AirGround)
Q_DECLARE_METATYPE(sim::TrafficReportFields)

class TestSimTraffic : public QObject {
    Q_OBJECT
private slots:
    void gdl90ReportBytes_data();
    void gdl90ReportBytes();
    void gdl90Fields_data();
    void gdl90Fields();
    void uatLongReportBytes();
    void uatFields_data();
    void uatFields();
    void uatOnGround();
    void uatCallsignOnlyForModeStatus_data();
    void uatCallsignOnlyForModeStatus();
    void base40_data();
    void base40();
    void pressureAltitude_data();
    void pressureAltitude();
    void targetProfiles_data();
    void targetProfiles();
    void targetsStartAroundTheOwnship_data();
    void targetsStartAroundTheOwnship();
    void trafficKeepsTheTurn();
    void ownshipFollowsTheFlight();
    void gdl90TargetsFollowTheirPaths();
    void uatTargetsFollowTheirPaths();
};

// Whole messages written out by hand, so that a field moved or swapped in the builder shows up
// even if each value is coded correctly.
void TestSimTraffic::gdl90ReportBytes_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<TrafficReportFields>("fields");
    QTest::addColumn<QByteArray>("bytes");
    TrafficReportFields own;
    own.address = 0xAB4549;
    own.latitudeDeg = 45;
    own.longitudeDeg = -90;
    own.altitudeFt = 5000;
    own.speedKt = 123;
    own.verticalRateFpm = 640;
    own.trackDeg = 90;
    own.emitterCategory = 1;
    own.callsign = "N4VX";
    // Altitude (5000 + 1000) / 25 = 240 gives 0F0, speed 123 gives 07B, the climb 640 / 64 = 10
    // gives 00A, and the track 90 * 256 / 360 = 64 gives 40. The nibble 9 after the altitude is
    // the airborne bit plus track type 1, and 89 holds NIC and NACp, all from the defaults.
    QTest::newRow("ownship, north-west")
        << 10 << own
        << QByteArray::fromHex("0A00AB4549200000C000000F098907B00A40014E34565820202020"
                               "00");
    TrafficReportFields other;
    other.trafficAlert = 1;
    other.addressType = 2;
    other.address = 0x123456;
    other.latitudeDeg = -45;
    other.longitudeDeg = 135;
    other.altitudeValid = false;
    other.airborne = false;
    other.trackType = 2;
    other.nic = 0xA;
    other.nacp = 0xB;
    other.speedValid = false;
    other.verticalRateValid = false;
    other.trackDeg = 270;
    other.emitterCategory = 14;
    other.callsign = "ABCDEFGHIJ";
    other.emergencyCode = 3;
    // Missing values have their own codes: FFF for altitude and speed, 800 for the vertical rate.
    // The byte 12 joins the alert 1 and address type 2, the nibble 2 is track type 2 without the
    // airborne bit, the ten-character call sign is cut to eight, and the emergency code 3 goes
    // into the upper half of the last byte.
    QTest::newRow("traffic, south-east, no values")
        << 20 << other
        << QByteArray::fromHex("1412123456E00000600000FFF2ABFFF800C00E414243444546474830");
}

void TestSimTraffic::gdl90ReportBytes() {
    QFETCH(int, id);
    QFETCH(TrafficReportFields, fields);
    QFETCH(QByteArray, bytes);
    const QByteArray m = toQ(buildTrafficReport(uint8_t(id), fields));
    QCOMPARE(m.size(), int(gdl90::kTrafficReportLength));
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(m.toHex(), bytes.toHex());
}

void TestSimTraffic::gdl90Fields_data() {
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<int>("altitude");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("verticalRate");
    QTest::addColumn<double>("track");
    QTest::addColumn<uint>("latCode");
    QTest::addColumn<uint>("lonCode");
    QTest::addColumn<uint>("altCode");
    QTest::addColumn<uint>("speedCode");
    QTest::addColumn<uint>("vrCode");
    QTest::addColumn<uint>("trackCode");
    // The altitude code counts 25 ft steps from -1000 ft, so 0 ft is 40.
    QTest::newRow("45 N, zero values")
        << 45.0 << 0.0 << 0 << 0 << 0 << 0.0 << 0x200000u << 0u << 40u << 0u << 0u << 0u;
    // The lowest altitude and the first step of each other scale: 64 fpm is 1, and 1.41 degrees is
    // just over one track step of 360/256.
    QTest::newRow("45 S, -1000 ft") << -45.0 << 90.0 << -1000 << 1 << 64 << 1.41 << 0xE00000u
                                    << 0x400000u << 0u << 1u << 1u << 1u;
    // (-300 + 1000) / 25 = 28 is 0x1C, and one step down is 0xFFF in 12-bit two's complement. In
    // the vertical rate that is a real value, unlike in altitude and speed.
    QTest::newRow("-300 ft, sinking one step") << 0.0 << -45.0 << -300 << 600 << -64 << 359.0 << 0u
                                               << 0xE00000u << 0x1Cu << 600u << 0xFFFu << 255u;
    // 101350 ft gives 4094, the last code before 0xFFF, which means no altitude. The track 359.9
    // rounds to step 256 and must wrap to 0, and 180 degrees east takes the same code as 180 west.
    QTest::newRow("antimeridian, highest values")
        << 90.0 << 180.0 << 101350 << 4094 << 32640 << 359.9 << 0x400000u << 0x800000u << 0xFFEu
        << 0xFFEu << 0x1FEu << 0u;
    // Values too large stop at the highest valid code and never reach the code for "no value". The
    // sink rate stops at -510 steps, 0xE02, while the track -90 is no error but wraps to 270
    // degrees, code 192.
    QTest::newRow("beyond the ranges")
        << -90.0 << -180.0 << 200000 << 9000 << -40000 << -90.0 << 0xC00000u << 0x800000u << 0xFFEu
        << 0xFFEu << 0xE02u << 192u;
    // The position is coded all the same. 10 degrees is 466033.8 units, so 0x071C72 also shows
    // rounding to the nearest unit instead of cutting off.
    QTest::newRow("no values") << 10.0 << 10.0 << kNone << kNone << kNone << 0.0 << 0x071C72u
                               << 0x071C72u << 0xFFFu << 0xFFFu << 0x800u << 0u;
}

void TestSimTraffic::gdl90Fields() {
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(int, altitude);
    QFETCH(int, speed);
    QFETCH(int, verticalRate);
    QFETCH(double, track);
    TrafficReportFields f;
    f.latitudeDeg = latitude;
    f.longitudeDeg = longitude;
    f.altitudeValid = altitude != kNone;
    // With kNone the number itself is INT_MIN; the cleared flag has to keep the builder from
    // coding it.
    f.altitudeFt = altitude;
    f.speedValid = speed != kNone;
    f.speedKt = speed;
    f.verticalRateValid = verticalRate != kNone;
    f.verticalRateFpm = verticalRate;
    f.trackDeg = track;
    const QByteArray m = toQ(buildTrafficReport(gdl90::TrafficReport, f));
    QFETCH(uint, latCode);
    QFETCH(uint, lonCode);
    QFETCH(uint, altCode);
    QFETCH(uint, speedCode);
    QFETCH(uint, vrCode);
    QFETCH(uint, trackCode);
    // Latitude and longitude fill bytes 5 to 10 and the altitude the next 12 bits. Speed and
    // vertical rate share byte 15, speed in its upper half and the rate from bit 3 on.
    QCOMPARE(bitsAt(m, 5, 7, 24), latCode);
    QCOMPARE(bitsAt(m, 8, 7, 24), lonCode);
    QCOMPARE(bitsAt(m, 11, 7, 12), altCode);
    QCOMPARE(bitsAt(m, 14, 7, 12), speedCode);
    QCOMPARE(bitsAt(m, 15, 3, 12), vrCode);
    QCOMPARE(bitsAt(m, 17, 7, 8), trackCode);
}

// Checks a complete long report against bytes worked out by hand, which ties down the fields that
// straddle byte borders.
void TestSimTraffic::uatLongReportBytes() {
    UatReportFields f;
    f.payloadType = 1;
    f.address = 0xA6B1C2;
    f.latitudeDeg = 45;
    f.longitudeDeg = -90;
    f.altitudeFt = 5000;
    f.northVelocityKt = 100;
    f.eastVelocityKt = -50;
    f.verticalRateFpm = -640;
    f.emitterCategory = 3;
    f.callsign = "N1";
    const QByteArray m = toQ(buildUatLongReport(f));
    // Latitude 0x200000 in 23 bits, longitude 0xC00000 in 24 bits and a pressure altitude make
    // 40 00 01 80 00 00; altitude code 241 and NIC 8 make 0F 18; then the subsonic velocities
    // N = 101, west E = 51, down V = 11, and the base-40 words of category 3 "N1".
    QCOMPARE(m.toHex(), QByteArray("1f"
                                   "ffffff"
                                   "08"
                                   "a6b1c2"
                                   "400001800000"
                                   "0f18"
                                   "019619a0b0"
                                   "1659e6c4e6c4"
                                   "0000000000000000000000"));
    QCOMPARE(m.size(), int(gdl90::kUATLongReportLength));
    // 45 degrees in units of 360/2^24 is 2097152. Read through bitsAt, it confirms the bit
    // position that uatFields relies on.
    QCOMPARE(bitsAt(m, 8, 7, 23), 2097152u);
}

void TestSimTraffic::uatFields_data() {
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<int>("altitude");
    QTest::addColumn<AirGround>("airGround");
    QTest::addColumn<int>("north");
    QTest::addColumn<int>("east");
    QTest::addColumn<int>("verticalRate");
    QTest::addColumn<uint>("latRaw");
    QTest::addColumn<uint>("lonRaw");
    QTest::addColumn<uint>("altCode");
    QTest::addColumn<QVector<uint>>("velocity"); // N/S sign, N, E/W sign, E, down, V
    // The UAT altitude code is one higher than the GDL90 one, (0 + 1025) / 25 = 41, because 0
    // means no altitude. The velocities are also sent plus one, so a speed of 0 is 1.
    QTest::newRow("45 N 90 W, 100 kt north")
        << 45.0 << -90.0 << 0 << AirGround::Subsonic << 100 << 0 << 0 << 2097152u << 12582912u
        << 41u << QVector<uint>{0, 101, 0, 1, 0, 1};
    // -45 is 315 degrees; without the top bit, which the 23-bit field lacks, 135 degrees remain:
    // 6291456. The altitude -1000 ft is the lowest code, 1, and the missing vertical rate is 0.
    QTest::newRow("45 S, 100 kt east, no vertical rate")
        << -45.0 << 90.0 << -1000 << AirGround::Subsonic << 0 << 100 << kNone << 6291456u
        << 4194304u << 1u << QVector<uint>{0, 1, 0, 101, 0, 0};
    // Supersonic velocities count in steps of 4 kt: 400 / 4 + 1 = 101, the same code as 100 kt
    // subsonic.
    QTest::newRow("supersonic 400 kt north")
        << 0.0 << 0.0 << kNone << AirGround::Supersonic << 400 << 0 << 640 << 0u << 0u << 0u
        << QVector<uint>{0, 101, 0, 1, 0, 11};
    // Sign and magnitude are separate: -250 kt is sign 1 with 251, and -640 fpm is sign 1 with 640
    // / 64 + 1 = 11.
    QTest::newRow("south-west, descending")
        << 47.45 << -122.31 << 3500 << AirGround::Subsonic << -250 << -30 << -640
        << unsigned(std::lround(47.45 / 360 * 16777216))
        << unsigned(std::lround((360 - 122.31) / 360 * 16777216)) << 181u
        << QVector<uint>{1, 251, 1, 31, 1, 11};
    // Rounds to 90 degrees, which the 23-bit field can only say as the south pole.
    QTest::newRow("next to the north pole")
        << 89.99999 << 0.0 << 0 << AirGround::Subsonic << 0 << 0 << 0 << 4194303u << 0u << 41u
        << QVector<uint>{0, 1, 0, 1, 0, 1};
    // Just south of the equator the latitude lies five units below the top of its range. Altitude,
    // north velocity and vertical rate stop at the highest number their fields hold, 4095, 1023
    // and 511, and the missing east velocity is 0.
    QTest::newRow("antimeridian, limits")
        << -0.0001 << 180.0 << 120000 << AirGround::Subsonic << 5000 << kNone << 40000
        << unsigned(8388608 - std::lround(0.0001 / 360 * 16777216)) << 8388608u << 4095u
        << QVector<uint>{0, 1023, 0, 0, 0, 511};
}

void TestSimTraffic::uatFields() {
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(int, altitude);
    QFETCH(AirGround, airGround);
    QFETCH(int, north);
    QFETCH(int, east);
    QFETCH(int, verticalRate);
    QFETCH(uint, latRaw);
    QFETCH(uint, lonRaw);
    QFETCH(uint, altCode);
    QFETCH(QVector<uint>, velocity);
    UatReportFields f;
    // Qualifier, altitude type and NIC get values other than 0, so that the checks below can tell
    // a misplaced field from an empty one.
    f.addressQualifier = 2;
    f.address = 0x123456;
    f.latitudeDeg = latitude;
    f.longitudeDeg = longitude;
    f.altitudeType = 1;
    f.altitudeValid = altitude != kNone;
    f.altitudeFt = altitude;
    f.nic = 9;
    f.airGround = airGround;
    f.northVelocityValid = north != kNone;
    f.northVelocityKt = north;
    f.eastVelocityValid = east != kNone;
    f.eastVelocityKt = east;
    f.verticalRateValid = verticalRate != kNone;
    f.verticalRateFpm = verticalRate;
    const QByteArray m = toQ(buildUatBasicReport(f));
    QCOMPARE(m.size(), int(gdl90::kUATBasicReportLength));
    QCOMPARE(uint8_t(m[0]), uint8_t(30));
    QCOMPARE(bitsAt(m, 4, 7, 5), 0u); // payload type
    QCOMPARE(bitsAt(m, 4, 2, 3), 2u); // address qualifier
    QCOMPARE(bitsAt(m, 5, 7, 24), 0x123456u);
    QCOMPARE(bitsAt(m, 8, 7, 23), latRaw);
    QCOMPARE(bitsAt(m, 10, 0, 24), lonRaw);
    // The altitude type is the single bit behind the longitude, in bit 0 of byte 13.
    QCOMPARE(bitsAt(m, 13, 0, 1), 1u);
    QCOMPARE(bitsAt(m, 14, 7, 12), altCode);
    QCOMPARE(bitsAt(m, 15, 3, 4), 9u);
    // The enumerator's number is itself the two-bit code in the message.
    QCOMPARE(bitsAt(m, 16, 7, 2), unsigned(airGround));
    // Same order as the velocity column: the sign and magnitude of north, of east, and of the
    // vertical rate. The fields follow one another across bytes 16 to 20 without regard to byte
    // borders.
    const QVector<uint> got{bitsAt(m, 16, 4, 1),  bitsAt(m, 16, 3, 10), bitsAt(m, 17, 1, 1),
                            bitsAt(m, 17, 0, 10), bitsAt(m, 19, 5, 1),  bitsAt(m, 19, 4, 9)};
    QCOMPARE(got, velocity);
    // The decoder's reading of the position comes back within one unit.
    QVERIFY(std::abs(uatLatitude(m) - latitude) < 360.0 / 16777216);
    // Wrapped because 180 and -180 are the same meridian; a plain difference could be a full turn.
    QVERIFY(std::abs(wrap180(uatLongitude(m) - longitude)) < 360.0 / 16777216);
}

// On the ground the velocity bits change their meaning: speed and track take the place of the
// north and east components, and the vertical rate is left out.
void TestSimTraffic::uatOnGround() {
    UatReportFields f;
    f.airGround = AirGround::OnGround;
    f.groundSpeedKt = 15;
    f.groundTrackDeg = 270;
    f.northVelocityKt = 100; // not sent on the ground
    f.verticalRateFpm = 640;
    QByteArray m = toQ(buildUatBasicReport(f));
    QCOMPARE(bitsAt(m, 16, 7, 2), 2u);
    // 16 and not 101: the ground speed is sent here, although a north velocity of 100 kt is set.
    QCOMPARE(bitsAt(m, 16, 3, 10), 16u); // speed + 1
    QCOMPARE(bitsAt(m, 18, 7, 9), 384u); // 270 degrees in 360/512 steps
    // These bits lie behind the track, where an airborne report has the sign and upper bits of its
    // vertical rate; the 640 fpm set above must not show.
    QCOMPARE(bitsAt(m, 19, 6, 7), 0u);
    f.groundSpeedValid = false;
    // 359.5 degrees is 511.3 steps and gives 511, the highest code of the 9-bit track. A missing
    // ground speed leaves the track in place.
    f.groundTrackDeg = 359.5;
    m = toQ(buildUatBasicReport(f));
    QCOMPARE(bitsAt(m, 16, 3, 10), 0u);
    QCOMPARE(bitsAt(m, 18, 7, 9), 511u);
}

// Only payload types 1 and 3 carry the mode status, the part with category and call sign.
void TestSimTraffic::uatCallsignOnlyForModeStatus_data() {
    QTest::addColumn<int>("payloadType");
    QTest::addColumn<bool>("callsign");
    QTest::newRow("type 0") << 0 << false;
    QTest::newRow("type 1") << 1 << true;
    QTest::newRow("type 2") << 2 << false;
    QTest::newRow("type 3") << 3 << true;
}

void TestSimTraffic::uatCallsignOnlyForModeStatus() {
    QFETCH(int, payloadType);
    QFETCH(bool, callsign);
    UatReportFields f;
    f.payloadType = uint8_t(payloadType);
    f.emitterCategory = 1;
    f.callsign = "N512TB";
    const QByteArray m = toQ(buildUatLongReport(f));
    QCOMPARE(m.size(), int(gdl90::kUATLongReportLength));
    QCOMPARE(bitsAt(m, 4, 7, 5), unsigned(payloadType));
    // The three base-40 words follow each other from byte 21 on.
    const QString text = base40Text(uint16_t(bitsAt(m, 21, 7, 16)), uint16_t(bitsAt(m, 23, 7, 16)),
                                    uint16_t(bitsAt(m, 25, 7, 16)));
    if (callsign) {
        QCOMPARE(text, QStringLiteral("N512TB  "));
        QCOMPARE(bitsAt(m, 21, 7, 16) / 1600, 1u);
    } else {
        // For the other types everything from byte 21 to the end has to be zero, although category
        // and call sign were set in the fields.
        QCOMPARE(m.mid(21).count('\0'), int(gdl90::kUATLongReportLength) - 21);
    }
    // The basic report never has the mode status.
    QCOMPARE(toQ(buildUatBasicReport(f)).size(), int(gdl90::kUATBasicReportLength));
}

void TestSimTraffic::base40_data() {
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QVector<uint>>("words");
    QTest::addColumn<QString>("decoded");
    // 3 * 1600 + 23 * 40 + 1 = 5721, with N as digit 23. The two remaining words are three spaces
    // each: 36 * 1600 + 36 * 40 + 36 = 59076.
    QTest::newRow("N1, category 3") << 3 << "N1" << QVector<uint>{5721, 59076, 59076} << "N1      ";
    // An empty call sign is sent as eight spaces and not as zeros, which would read as "000".
    QTest::newRow("empty") << 0 << "" << QVector<uint>{1476, 59076, 59076} << "        ";
    // Uses both ends of the digits and of the letters: 0, 9, A = 10 and Z = 35.
    QTest::newRow("eight characters")
        << 1 << "AZ09ZZ99"
        << QVector<uint>{1600 + 10 * 40 + 35, 0 * 1600 + 9 * 40 + 35, 35 * 1600 + 9 * 40 + 9}
        << "AZ09ZZ99";
    // The cut is made after eight characters, with the replaced ones counted: X is the eighth, and
    // Y and Z are dropped.
    QTest::newRow("lower case and signs become spaces, too long cut")
        << 7 << "n-1Ab  XYZ"
        << QVector<uint>{7 * 1600 + 36 * 40 + 36, 1 * 1600 + 10 * 40 + 36, 36 * 1600 + 36 * 40 + 33}
        << "  1A   X";
}

void TestSimTraffic::base40() {
    QFETCH(int, category);
    QFETCH(QString, callsign);
    QFETCH(QVector<uint>, words);
    QFETCH(QString, decoded);
    const std::array<uint16_t, 3> w = base40Callsign(uint8_t(category), callsign.toStdString());
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE((QVector<uint>{w[0], w[1], w[2]}), words);
    QCOMPARE(unsigned(w[0] / 1600), unsigned(category));
    // Decoding the words again checks base40Text itself, which the UAT report tests depend on.
    QCOMPARE(base40Text(w[0], w[1], w[2]), decoded);
}

void TestSimTraffic::pressureAltitude_data() {
    QTest::addColumn<double>("pascals");
    QTest::addColumn<double>("feet");
    // Standard atmosphere table values.
    QTest::newRow("sea level") << 101325.0 << 0.0;
    QTest::newRow("1000 ft") << 97717.0 << 1000.0;
    QTest::newRow("5000 ft") << 84307.0 << 5000.0;
    QTest::newRow("10000 ft") << 69682.0 << 10000.0;
    QTest::newRow("below sea level") << 105041.0 << -1000.0;
}

void TestSimTraffic::pressureAltitude() {
    QFETCH(double, pascals);
    QFETCH(double, feet);
    // 15 ft is well inside one 25 ft step of the altitude codes.
    QVERIFY2(std::abs(pressureAltitudeFt(pascals) - feet) < 15,
             qPrintable(QString::number(pressureAltitudeFt(pascals))));
}

void TestSimTraffic::targetProfiles_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<double>("altitude");
    QTest::addColumn<double>("verticalRate");
    // 800 fpm down for one minute. From 7200 ft the remaining 4200 ft to the level of 3000 ft take
    // 315 s more, so the next row, at 400 s, lies after the levelling off.
    QTest::newRow("descending") << 1 << qint64(60000) << 7200.0 << -800.0;
    QTest::newRow("levelled off below") << 1 << qint64(400000) << 3000.0 << 0.0;
    // 600 fpm up for half a minute is 300 ft. The hour in the row below is far more than the climb
    // from 4800 to 11500 ft takes, so it shows that the climb ends.
    QTest::newRow("climbing") << 3 << qint64(30000) << 4800.0 << 600.0;
    QTest::newRow("levelled off above") << 3 << qint64(3600000) << 11500.0 << 0.0;
    QTest::newRow("level") << 0 << qint64(900000) << 2275.0 << 0.0;
}

// Checks height and vertical rate at the row's time, then the horizontal path over the first
// minute, which is the same check for each row of one target.
void TestSimTraffic::targetProfiles() {
    QFETCH(int, index);
    QFETCH(qint64, ms);
    QFETCH(double, altitude);
    QFETCH(double, verticalRate);
    const AircraftState s = targetStateAt(std::size_t(index), ms);
    QVERIFY2(std::abs(s.altitudeFt - altitude) < 1e-6, qPrintable(QString::number(s.altitudeFt)));
    QCOMPARE(s.verticalRateFpm, verticalRate);
    // The path is a rhumb line: the track stays and the distance grows with the speed.
    const AircraftState start = targetStateAt(std::size_t(index), 0);
    double nm = 0, bearing = 0;
    const AircraftState soon = targetStateAt(std::size_t(index), 60000);
    offsetBetween(start.latitudeDeg, start.longitudeDeg, soon.latitudeDeg, soon.longitudeDeg, &nm,
                  &bearing);
    // After 60 s the distance in NM is the speed in knots divided by 60; a target at 120 kt has
    // moved 2 NM.
    QVERIFY(std::abs(nm - simTargets()[std::size_t(index)].speedKt / 60) < 1e-3);
    QVERIFY(std::abs(wrap180(bearing - simTargets()[std::size_t(index)].trackDeg)) < 0.05);
}

// Where a traffic display is checked: targets at a known range, bearing and height from the own
// aircraft as it starts, one of them known through ground stations only.
void TestSimTraffic::targetsStartAroundTheOwnship_data() {
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<double>("rangeNm");
    QTest::addColumn<double>("bearingDeg");
    QTest::addColumn<double>("aboveFt");
    QTest::addColumn<int>("addressQualifier");
    // The rows name their target by call sign, so the order of simTargets() may change without
    // touching them.
    QTest::newRow("5 NM north, 500 ft above") << "N512TB" << 5.0 << 0.0 << 500.0 << 0;
    QTest::newRow("10 NM east, 1000 ft below, TIS-B") << "N77HX" << 10.0 << 90.0 << -1000.0 << 2;
}

void TestSimTraffic::targetsStartAroundTheOwnship() {
    QFETCH(QString, callsign);
    QFETCH(double, rangeNm);
    QFETCH(double, bearingDeg);
    QFETCH(double, aboveFt);
    QFETCH(int, addressQualifier);
    int index = -1;
    for (std::size_t i = 0; i < simTargets().size(); ++i)
        if (callsign == QLatin1String(simTargets()[i].callsign))
            index = int(i);
    // Must come before the index is used: -1 means that no target has this call sign.
    QVERIFY(index >= 0);
    QCOMPARE(int(simTargets()[std::size_t(index)].addressQualifier), addressQualifier);
    // Both scenarios have to start from the same geometry, as they share the targets and differ
    // only in the kind of report.
    for (Scenario scenario : {Scenario::Traffic, Scenario::UatTraffic}) {
        const AircraftState own = ownshipStateAt(scenario, 0);
        const AircraftState t = targetStateAt(std::size_t(index), 0);
        double nm = 0, bearing = 0;
        offsetBetween(own.latitudeDeg, own.longitudeDeg, t.latitudeDeg, t.longitudeDeg, &nm,
                      &bearing);
        QVERIFY2(std::abs(nm - rangeNm) < 0.01, qPrintable(QString::number(nm)));
        // The bearing to a target in the north may come out slightly negative or positive;
        // wrapping the difference covers both.
        QVERIFY2(std::abs(wrap180(bearing - bearingDeg)) < 0.1,
                 qPrintable(QString::number(bearing)));
        // The own aircraft's pitch swings its altitude by some 30 ft: in hundreds of feet, as a
        // display shows it, the difference stays.
        for (qint64 ms = 0; ms <= 120000; ms += 500) {
            const double above = targetStateAt(std::size_t(index), ms).altitudeFt -
                                 ownshipStateAt(scenario, ms).altitudeFt;
            QVERIFY2(std::abs(above - aboveFt) < 40, qPrintable(QString::number(above)));
        }
    }
}

// Adding traffic must not disturb the flight: attitude and pressure messages are compared byte for
// byte with those of the plain turn over the same 5 seconds.
void TestSimTraffic::trafficKeepsTheTurn() {
    Harness turn(configWith(10, Scenario::Turn));
    Harness traffic(configWith(10, Scenario::Traffic));
    Harness uat(configWith(10, Scenario::UatTraffic));
    for (Harness* h : {&turn, &traffic, &uat})
        h->run(5000, 50);
    QCOMPARE(traffic.messages(MsgKind::Attitude), turn.messages(MsgKind::Attitude));
    QCOMPARE(uat.messages(MsgKind::Pressure), turn.messages(MsgKind::Pressure));
    // The turn alone sends no traffic; the ownship report is 1 Hz in both traffic scenarios.
    QVERIFY(turn.withId(10).isEmpty());
    // Message 10 is the ownship report, 20 a GDL90 traffic report, 30 and 31 the basic and long
    // UAT reports. Each scenario sends targets in one of the two forms only.
    QCOMPARE(traffic.withId(10).size(), 5);
    QCOMPARE(uat.withId(10).size(), 5);
    QVERIFY(uat.withId(20).isEmpty());
    QVERIFY(traffic.withId(30).isEmpty() && traffic.withId(31).isEmpty());
}

// Compares the ownship reports with the attitude and pressure sentences of the same run, so the
// two descriptions of one flight cannot drift apart.
void TestSimTraffic::ownshipFollowsTheFlight() {
    Harness h(configWith(10, Scenario::Traffic));
    h.run(40000, 50);
    const auto reports = h.withId(10);
    const QList<QByteArray> attitude = h.messages(MsgKind::Attitude);
    const QList<QByteArray> pressure = h.messages(MsgKind::Pressure);
    QCOMPARE(reports.size(), 40);
    // One pressure message per report; the loop pairs them by index and needs equal counts.
    QCOMPARE(pressure.size(), 40);
    for (int i = 0; i < reports.size(); ++i) {
        const qint64 t = reports[i].first;
        const QByteArray& m = reports[i].second;
        QCOMPARE(t, qint64(1000) * (i + 1));
        QCOMPARE(m.size(), int(gdl90::kTrafficReportLength));
        QCOMPARE(bitsAt(m, 2, 7, 24), kOwnshipAddress);
        QCOMPARE(m.mid(19, 8), callsignField(kOwnshipCallsign));
        QCOMPARE(bitsAt(m, 12, 3, 1), 1u); // airborne
        QCOMPARE(bitsAt(m, 14, 7, 12), 100u);
        // The attitude sentence of the same moment (the 10th of each second) gives the heading
        // and the pitch; the pressure sentence gives the altitude.
        const QStringList a = fieldsOf(attitude[10 * i + 9]);
        const double heading = a[3].toInt() / 10.0;
        // The limit is the sum of two rounding errors: half a track step, 0.70 degrees, and half a
        // tenth of a degree in the sentence, 0.05.
        QVERIFY2(std::abs(wrap180(bitsAt(m, 17, 7, 8) * 360.0 / 256 - heading)) <= 0.76,
                 qPrintable(QString::number(heading)));
        // The climb is the speed along the path times the sine of the pitch, turned from knots to
        // metres per second and then to feet per minute. At 100 kt, 2 degrees of pitch give about
        // 353 fpm.
        const double climbFpm =
            100 * 0.514444 * std::sin(a[2].toInt() / 10.0 * kPi / 180) / 0.3048 * 60;
        // Half a step of 64 fpm is 32, and half a tenth of a degree of pitch is about 9 fpm at
        // this speed, which together stay below 45.
        QVERIFY(std::abs(signed12(bitsAt(m, 15, 3, 12)) * 64 - climbFpm) <= 45);
        const double altitude = pressureAltitudeFt(fieldsOf(pressure[i])[1].toDouble());
        // Turns the code back into feet; half a 25 ft step is 12.5, hence 13.
        QVERIFY(std::abs(int(bitsAt(m, 11, 7, 12)) * 25 - 1000 - altitude) <= 13);
    }
    // Five-second chords of the circle: 100 kt long, along the heading half-way.
    for (int i = 0; i + 5 < reports.size(); i += 5) {
        // Report i is sent at second i + 1, so the two reports are five seconds apart and the
        // chord should be 100 * 5 / 3600 = 0.139 NM long.
        const QByteArray& a = reports[i].second;
        const QByteArray& b = reports[i + 5].second;
        double nm = 0, bearing = 0;
        offsetBetween(gdl90Angle(a, 5), gdl90Angle(a, 8), gdl90Angle(b, 5), gdl90Angle(b, 8), &nm,
                      &bearing);
        QVERIFY2(std::abs(nm - 100.0 * 5 / 3600) < 0.03 * 100.0 * 5 / 3600,
                 qPrintable(QString::number(nm)));
        // In a steady turn the chord points along the heading at its middle. Report i goes with
        // attitude message 10 * i + 9, and 2.5 s later is 25 messages further on, at 10 * i + 34.
        const double midHeading = fieldsOf(attitude[10 * i + 34])[3].toInt() / 10.0;
        QVERIFY2(std::abs(wrap180(bearing - midHeading)) < 2, qPrintable(QString::number(bearing)));
    }
    // The first report lies within a few hundred metres of the start point.
    double nm = 0, bearing = 0;
    offsetBetween(kStartLatitudeDeg, kStartLongitudeDeg, gdl90Angle(reports[0].second, 5),
                  gdl90Angle(reports[0].second, 8), &nm, &bearing);
    // The first report is sent after one second of flight, which at 100 kt covers about 0.028 NM.
    QVERIFY(nm < 0.05);
}

// Sorts the traffic reports by target and checks each against targetStateAt for the moment it was
// sent.
void TestSimTraffic::gdl90TargetsFollowTheirPaths() {
    Harness h(configWith(10, Scenario::Traffic));
    h.run(10000, 50);
    const auto reports = h.withId(20);
    const int n = int(simTargets().size());
    // Ten seconds with one report per target and second.
    QCOMPARE(reports.size(), 10 * n);
    QVector<QList<QPair<qint64, QByteArray>>> byTarget(n);
    for (const auto& r : reports) {
        const int index = targetIndexOf(bitsAt(r.second, 2, 7, 24));
        QVERIFY(index >= 0);
        byTarget[index].append(r);
    }
    for (int i = 0; i < n; ++i) {
        const SimTarget& t = simTargets()[std::size_t(i)];
        QCOMPARE(byTarget[i].size(), 10);
        for (int k = 0; k < 10; ++k) {
            const qint64 ms = byTarget[i][k].first;
            const QByteArray& m = byTarget[i][k].second;
            // The reports are spread over the second instead of sent in one burst. With n targets,
            // target i follows 1000 * (i + 1) / n ms into it, and the last one falls on the full
            // second.
            QCOMPARE(ms, qint64(1000) * k + 1000 * (i + 1) / n);
            const AircraftState s = targetStateAt(std::size_t(i), ms);
            QCOMPARE(bitsAt(m, 1, 3, 4), unsigned(t.addressQualifier));
            // Half a unit of the 24-bit angle, 180/2^23 / 2, is 1.07e-5 degrees; the limit leaves
            // just that rounding.
            QVERIFY(std::abs(gdl90Angle(m, 5) - s.latitudeDeg) < 1.1e-5);
            QVERIFY(std::abs(gdl90Angle(m, 8) - s.longitudeDeg) < 1.1e-5);
            QCOMPARE(int(bitsAt(m, 11, 7, 12)), int(std::lround((s.altitudeFt + 1000) / 25)));
            QCOMPARE(int(bitsAt(m, 14, 7, 12)), int(t.speedKt));
            QCOMPARE(signed12(bitsAt(m, 15, 3, 12)), int(std::lround(s.verticalRateFpm / 64)));
            // The remainder handles a track that rounds up to step 256, which is north again.
            QCOMPARE(int(bitsAt(m, 17, 7, 8)), int(std::lround(t.trackDeg * 256 / 360)) % 256);
            QCOMPARE(int(uint8_t(m[18])), int(t.emitterCategory));
            QCOMPARE(m.mid(19, 8), callsignField(t.callsign));
        }
        // Each target is near the own aircraft and moves at its speed along its track.
        const QByteArray& first = byTarget[i].first().second;
        // The first and last of ten reports are nine seconds apart, which gives the 9 / 3600 hours
        // below.
        const QByteArray& last = byTarget[i].last().second;
        double nm = 0, bearing = 0;
        offsetBetween(kStartLatitudeDeg, kStartLongitudeDeg, gdl90Angle(first, 5),
                      gdl90Angle(first, 8), &nm, &bearing);
        QVERIFY(nm < 20);
        offsetBetween(gdl90Angle(first, 5), gdl90Angle(first, 8), gdl90Angle(last, 5),
                      gdl90Angle(last, 8), &nm, &bearing);
        // Rounding moves either end by up to 0.0006 NM in latitude, and 0.003 NM leaves room for
        // both. On so short a path the same error turns the bearing noticeably, so 3 degrees are
        // allowed there.
        QVERIFY2(std::abs(nm - t.speedKt * 9 / 3600) < 0.003, qPrintable(QString::number(nm)));
        QVERIFY2(std::abs(wrap180(bearing - t.trackDeg)) < 3, qPrintable(QString::number(bearing)));
    }
    // No UAT reports, so the heartbeat counts none.
    for (const QByteArray& hb : h.messages(MsgKind::Heartbeat))
        QCOMPARE(bitsAt(hb, 5, 1, 10), 0u);
}

// The same paths sent as UAT reports, alternating between long and basic ones, and the heartbeat's
// count of them.
void TestSimTraffic::uatTargetsFollowTheirPaths() {
    Harness h(configWith(10, Scenario::UatTraffic));
    h.run(10000, 50);
    QVector<QList<QPair<qint64, QByteArray>>> byTarget(int(simTargets().size()));
    QList<QPair<qint64, QByteArray>> reports = h.withId(30) + h.withId(31);
    // withId returns each kind separately, so the joined list has to be put back into time order;
    // the alternation checked below depends on it. Reports of different targets at the same moment
    // may swap, as they go into separate lists.
    std::sort(reports.begin(), reports.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& r : reports) {
        // A UAT report has its address in bytes 5 to 7, behind the three bytes after the id and
        // the payload type; in a GDL90 report it starts at byte 2.
        const int index = targetIndexOf(bitsAt(r.second, 5, 7, 24));
        QVERIFY(index >= 0);
        byTarget[index].append(r);
    }
    for (int i = 0; i < byTarget.size(); ++i) {
        const SimTarget& t = simTargets()[std::size_t(i)];
        QCOMPARE(byTarget[i].size(), 10);
        for (int k = 0; k < 10; ++k) {
            const qint64 ms = byTarget[i][k].first;
            const QByteArray& m = byTarget[i][k].second;
            // Each target begins with a long report and then alternates, so five of its ten carry
            // the call sign.
            const bool isLong = k % 2 == 0;
            QCOMPARE(uint8_t(m[0]), uint8_t(isLong ? 31 : 30));
            QCOMPARE(m.size(),
                     int(isLong ? gdl90::kUATLongReportLength : gdl90::kUATBasicReportLength));
            QCOMPARE(bitsAt(m, 4, 7, 5), isLong ? 1u : 0u);
            QCOMPARE(bitsAt(m, 4, 2, 3), unsigned(t.addressQualifier));
            const AircraftState s = targetStateAt(std::size_t(i), ms);
            QVERIFY(std::abs(uatLatitude(m) - s.latitudeDeg) < 1.1e-5);
            QVERIFY(std::abs(uatLongitude(m) - s.longitudeDeg) < 1.1e-5);
            // 1025 instead of the 1000 of the GDL90 report, because the UAT code is one higher.
            QCOMPARE(int(bitsAt(m, 14, 7, 12)), int(std::lround((s.altitudeFt + 1025) / 25)));
            QCOMPARE(bitsAt(m, 16, 7, 2), 0u); // airborne, subsonic
            const int vn = uatVelocity(m, 16, 4, 16, 3);
            const int ve = uatVelocity(m, 17, 1, 17, 0);
            // Each component is rounded to a whole knot, an error of at most about 0.7 kt when
            // both are off by half.
            QVERIFY(std::abs(std::hypot(vn, ve) - t.speedKt) < 1);
            QVERIFY(std::abs(wrap180(std::atan2(ve, vn) * 180 / kPi - t.trackDeg)) < 1);
            const int v = int(bitsAt(m, 19, 4, 9)) - 1;
            // The sign is a separate bit, so the magnitude is rounded on its own: -800 fpm is 12.5
            // steps, rounds to 13 and reads as -832.
            QCOMPARE(bitsAt(m, 19, 5, 1) ? -64 * v : 64 * v,
                     64 * int(std::lround(std::abs(s.verticalRateFpm) / 64)) *
                         (s.verticalRateFpm < 0 ? -1 : 1));
            // Only the long report has the category and call sign; a basic one ends before byte
            // 21.
            if (isLong) {
                QCOMPARE(bitsAt(m, 21, 7, 16) / 1600, unsigned(t.emitterCategory));
                QCOMPARE(base40Text(uint16_t(bitsAt(m, 21, 7, 16)), uint16_t(bitsAt(m, 23, 7, 16)),
                                    uint16_t(bitsAt(m, 25, 7, 16))),
                         QString::fromLatin1(callsignField(t.callsign)));
            }
        }
    }
    // The heartbeat counts the basic and long reports of the second before it.
    const QList<QByteArray> heartbeats = h.messages(MsgKind::Heartbeat);
    QCOMPARE(heartbeats.size(), 10);
    // One less in the first second: with the spread checked in gdl90TargetsFollowTheirPaths, the
    // last target's report falls on the full second itself and is counted by the next heartbeat.
    // From then on each count is complete.
    QCOMPARE(bitsAt(heartbeats[0], 5, 1, 10), unsigned(simTargets().size()) - 1);
    for (int i = 1; i < heartbeats.size(); ++i)
        QCOMPARE(bitsAt(heartbeats[i], 5, 1, 10), unsigned(simTargets().size()));
}

QTEST_GUILESS_MAIN(TestSimTraffic)
#include "tst_simtraffic.moc"
