// GDL90 and UAT reports decoded from bytes built from their layouts, the own aircraft's
// recognition and altitude correction, the table's merge rule, dead reckoning, ageing, and
// the rhumb-line step near the poles and across the antimeridian.
#include "decodingtest.h"
#include "gdl90protocol.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <map>

using gdl90::kDegToRad;
using gdl90::kPi;

using namespace decodingtest;

namespace {

// Earth's radius in nautical miles, which turns radians along a great circle into distance. Some
// checks below allow only 1e-12 radians, so they hold only while the decoder steps with the same
// radius.
constexpr double kEarthNm = 3440.69;

// Target fields by name; angles in degrees.
double Field(const GDL90Target& t, const QString& name) {
    // Numbers and flags alike become double, so one "expected" column can serve rows of either
    // kind; a flag reads as 0 or 1. The map is static and is built on the first call only.
    static const std::map<QString, std::function<double(const GDL90Target&)>> fields{
        {"latitude", [](const GDL90Target& t) { return t.latitude / kDegToRad; }},
        {"longitude", [](const GDL90Target& t) { return t.longitude / kDegToRad; }},
        {"reportedLatitude", [](const GDL90Target& t) { return t.reportedLatitude / kDegToRad; }},
        {"reportedLongitude", [](const GDL90Target& t) { return t.reportedLongitude / kDegToRad; }},
        {"altitude", [](const GDL90Target& t) { return double(t.altitude); }},
        {"altitudeType", [](const GDL90Target& t) { return double(t.altitudeType); }},
        {"nic", [](const GDL90Target& t) { return double(t.nic); }},
        {"speed", [](const GDL90Target& t) { return double(t.speed); }},
        {"speedValid", [](const GDL90Target& t) { return double(t.speedValid); }},
        {"verticalRate", [](const GDL90Target& t) { return double(t.verticalRate); }},
        {"verticalRateValid", [](const GDL90Target& t) { return double(t.verticalRateValid); }},
        {"track", [](const GDL90Target& t) { return double(t.track) / kDegToRad; }},
        {"trackType", [](const GDL90Target& t) { return double(t.trackType); }},
        {"trackValid", [](const GDL90Target& t) { return double(t.trackValid); }},
        {"airborne", [](const GDL90Target& t) { return double(t.airborne); }},
        {"leadValid", [](const GDL90Target& t) { return double(t.leadValid); }},
        {"relayed", [](const GDL90Target& t) { return double(t.relayed); }},
        {"addressType", [](const GDL90Target& t) { return double(t.addressType); }},
        {"address", [](const GDL90Target& t) { return double(t.Address()); }},
        {"reportNic", [](const GDL90Target& t) { return double(t.reportNic); }},
        {"reportNacp", [](const GDL90Target& t) { return double(t.reportNacp); }},
        {"emitterCategory", [](const GDL90Target& t) { return double(t.emitterCategory); }},
        {"emergencyCode", [](const GDL90Target& t) { return double(t.emergencyCode); }},
    };
    auto it = fields.find(name);
    // An unknown name gives NaN. A comparison with NaN is false, so a misspelt field name makes
    // its row fail instead of passing unnoticed.
    return it == fields.end() ? std::nan("") : it->second(t);
}

using Patch = std::function<void(Bytes&)>;

// The first (and only) target in the table after one message.
GDL90Target Decoded(const Bytes& message, TimeMs now = 1'000'000) {
    CGDL90 gdl(0);
    // The clock is fixed at the given time, so a test can name the exact receive time it expects
    // in the target.
    gdl.SetClock([now] { return now; });
    Decode(gdl, message, 0xA5);
    // A message that yields no target, or more than one, gives a default target. The callers
    // therefore check flags such as positionValid before they trust the other fields.
    if (gdl.targets.size() != 1)
        return GDL90Target{};
    // Returned as a copy, because the receiver that holds the table ends with this function and a
    // pointer into the table must not outlive it.
    return *gdl.targets.front();
}

// Distance between two positions in nautical miles, for small distances.
double DistanceNm(double lat1, double lon1, double lat2, double lon2) {
    // Plane geometry in radians: a longitude difference shrinks with the cosine of the mean
    // latitude, so 0.1 rad at 60 degrees north counts as 0.05. The difference is not wrapped, so
    // both positions must lie on the same side of the antimeridian.
    const double dLat = lat2 - lat1, dLon = (lon2 - lon1) * std::cos((lat1 + lat2) / 2);
    return std::sqrt(dLat * dLat + dLon * dLon) * kEarthNm;
}

} // namespace

// Qt Test keeps the values of a data row in QVariants, which need these declarations for types Qt
// does not know. They have to stand outside any namespace and before the first addColumn or QFETCH
// of the type.
Q_DECLARE_METATYPE(Patch)
Q_DECLARE_METATYPE(decodingtest::UATReportFields)

class TrafficTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // for each row it added. The two must agree on the column names and types, since QFETCH looks
    // them up at run time.
    void gdl90Report_data();
    void gdl90Report();
    void gdl90ReportRest();
    void uatReport_data();
    void uatReport();
    void uatCallsign_data();
    void uatCallsign();
    void ownshipRecognition_data();
    void ownshipRecognition();
    void merge_data();
    void merge();
    void readerIteration();
    void ageing_data();
    void ageing();
    void deadReckoning_data();
    void deadReckoning();
    void noVelocity_data();
    void noVelocity();
    void longitudeWraps_data();
    void longitudeWraps();
    void rhumbLineReturns_data();
    void rhumbLineReturns();
    void rhumbLineAcrossThePole();
    void rhumbLineNearlyAtThePole();
    void rhumbLineKeepsSinglePrecisionPi();
};

// Each row changes one part of a default report and names the one field to compare, so a failure
// points at a single piece of the layout.
void TrafficTest::gdl90Report_data() {
    QTest::addColumn<Patch>("patch");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("expected");
    // This overwrites whole bytes, including neighbours that share one: a row for byte 12 also
    // sets the low four bits of the altitude, and a row for byte 15 the low four bits of the
    // speed.
    auto bytesAt = [](size_t at, Bytes b) -> Patch {
        return [at, b](Bytes& m) { std::copy(b.begin(), b.end(), m.begin() + long(at)); };
    };
    // The 12-bit code lies across two bytes: the high eight bits in byte 11, the low four in the
    // upper half of byte 12. The lower half of byte 12 holds the airborne flag and track type and
    // must be kept. Code 0x01C gives 0x01 and an upper half of 0xC.
    auto altitude = [](unsigned code) -> Patch {
        return [code](Bytes& m) {
            m[11] = uint8_t(code >> 4);
            m[12] = uint8_t((m[12] & 0x0F) | ((code & 0xF) << 4));
        };
    };
    QTest::newRow("altitude 0x000") << altitude(0x000) << "altitude" << -1000.0;
    // 0xFFF is a marker and not a height, and it decodes to -5000. Other codes are 25 ft steps
    // from -1000: 0x01C is 28, so 700 - 1000 = -300, and 0xFFE, the highest, gives 101350.
    QTest::newRow("altitude 0xFFF") << altitude(0xFFF) << "altitude" << -5000.0;
    QTest::newRow("altitude 0x01C") << altitude(0x01C) << "altitude" << -300.0;
    QTest::newRow("altitude 0xFFE") << altitude(0xFFE) << "altitude" << 101350.0;
    // Angles are signed 24-bit numbers with 2^23 standing for 180 degrees. 0x200000 is a quarter
    // of that, so 45; 0xE00000 is negative by the same amount, so the sign bit has to be extended.
    QTest::newRow("latitude north") << bytesAt(5, {0x20, 0, 0}) << "latitude" << 45.0;
    QTest::newRow("latitude south") << bytesAt(5, {0xE0, 0, 0}) << "latitude" << -45.0;
    QTest::newRow("reported latitude") << bytesAt(5, {0xE0, 0, 0}) << "reportedLatitude" << -45.0;
    QTest::newRow("longitude east") << bytesAt(8, {0x40, 0, 0}) << "longitude" << 90.0;
    QTest::newRow("longitude west") << bytesAt(8, {0xC0, 0, 0}) << "reportedLongitude" << -90.0;
    // The lowest 24-bit value stays -180 here. A UAT report with the same bits gives +180, as the
    // row "180 stays" shows.
    QTest::newRow("longitude -180") << bytesAt(8, {0x80, 0, 0}) << "longitude" << -180.0;
    // Only the lower half of byte 1 is the address type; the upper half is filled with ones to
    // show that it does not get in.
    QTest::newRow("address type") << bytesAt(1, {0xF2}) << "addressType" << 2.0;
    QTest::newRow("address") << bytesAt(2, {0x12, 0x34, 0x56}) << "address" << double(0x123456);
    // In the lower half of byte 12, bit 3 is the airborne flag and the two lowest bits are the
    // track type: 0x8 is airborne with no track, 0x1 is on the ground with type 1, and 0xB is
    // airborne with type 3.
    QTest::newRow("airborne") << bytesAt(12, {0xC8}) << "airborne" << 1.0;
    QTest::newRow("on the ground") << bytesAt(12, {0xC1}) << "airborne" << 0.0;
    QTest::newRow("track type") << bytesAt(12, {0xCB}) << "trackType" << 3.0;
    QTest::newRow("no track type") << bytesAt(12, {0xC8}) << "trackValid" << 0.0;
    QTest::newRow("magnetic heading") << bytesAt(12, {0xCA}) << "trackValid" << 1.0;
    QTest::newRow("nic") << bytesAt(13, {0xA6}) << "reportNic" << 10.0;
    QTest::newRow("nacp") << bytesAt(13, {0xA6}) << "reportNacp" << 6.0;
    QTest::newRow("speed") << bytesAt(14, {0x7F, 0xF0}) << "speed" << 2047.0;
    QTest::newRow("speed 0xFFF as sent") << bytesAt(14, {0xFF, 0xF0}) << "speed" << 4095.0;
    // The rate is a signed 12-bit number in steps of 64 ft/min, taken from the lower half of byte
    // 15 and all of byte 16: 0x00A is 10, so 640, and 0xFFF is -1, so -64.
    QTest::newRow("climb") << bytesAt(15, {0x00, 0x0A}) << "verticalRate" << 640.0;
    QTest::newRow("descent") << bytesAt(15, {0x0F, 0xFF}) << "verticalRate" << -64.0;
    QTest::newRow("vertical 0x800 as sent")
        << bytesAt(15, {0x08, 0x00}) << "verticalRate" << -131072.0;
    // One unit is 360/256 degrees, so 0x40, which is 64, gives 90.
    QTest::newRow("track 90") << bytesAt(17, {0x40}) << "track" << 90.0;
    QTest::newRow("track 358.6") << bytesAt(17, {0xFF}) << "track" << 255 * 360.0 / 256;
    QTest::newRow("emitter") << bytesAt(18, {0x0E}) << "emitterCategory" << 14.0;
    QTest::newRow("emergency") << bytesAt(27, {0x50}) << "emergencyCode" << 5.0;
}

void TrafficTest::gdl90Report() {
    QFETCH(Patch, patch);
    QFETCH(QString, field);
    QFETCH(double, expected);
    Bytes m = GDL90Report({});
    patch(m);
    const GDL90Target t = Decoded(m);
    // This comes first because a message that was not decoded leaves a default target, whose
    // fields could match an expected 0 by chance.
    QVERIFY(t.positionValid);
    const double got = Field(t, field);
    // The margin covers angles that went through radians and back; whole-number fields and flags
    // must in effect match exactly.
    QVERIFY2(std::fabs(got - expected) < 1e-4, qPrintable(QString::number(got, 'g', 12)));
}

// The rest of a report: call sign, speed flag, the lead point one minute ahead, the times.
void TrafficTest::gdl90ReportRest() {
    GDL90ReportFields f;
    f.latitude = 0x200000; // 45 N
    f.longitude = 0;
    // 120 knots for one minute is two nautical miles, the distance checked below for the lead
    // point.
    f.speed = 120;
    f.track = 0x40; // east
    f.callsign = "DAL1234 ";
    const GDL90Target t = Decoded(GDL90Report(f), 777);
    QVERIFY(t.speedValid && t.callsignValid && t.leadValid && t.trackValid);
    QVERIFY(!t.fromUAT && !t.verticalRateValid);
    // The call sign keeps its trailing blank, so it is compared at its full eight characters.
    QCOMPARE(QByteArray(t.callsign), QByteArray("DAL1234 "));
    QCOMPARE(t.lastUpdate, TimeMs(777));
    QCOMPARE(t.positionTime, TimeMs(777));
    // Two nautical miles east along the 45th parallel.
    QVERIFY(std::fabs(t.leadLatitude - 45 * kDegToRad) < 1e-9);
    // Measured from the reported position, which dead reckoning leaves alone. A distance has no
    // direction, so the sign of the longitude is checked separately.
    QVERIFY(std::fabs(DistanceNm(t.reportedLatitude, t.reportedLongitude, t.leadLatitude,
                                 t.leadLongitude) -
                      2.0) < 1e-4);
    QVERIFY(t.leadLongitude > 0);
}

void TrafficTest::uatReport_data() {
    QTest::addColumn<UATReportFields>("fields");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("expected");
    // Velocity fields hold the speed plus one, and 0 means no data: 101 is 100 kt and 1 is a known
    // speed of 0. East therefore starts at 1 and not 0, which would take away the track and the
    // lead point.
    auto with = [](std::function<void(UATReportFields&)> change) {
        UATReportFields f;
        f.north = 101; // 100 kt north unless a row says otherwise
        f.east = 1;
        change(f);
        return f;
    };
    QTest::newRow("45 north") << with([](auto& f) { f.latitude = 2097152; }) << "latitude" << 45.0;
    // Unlike the GDL90 form, these 23 bits have no sign. 6291456 in units of 360/2^24 degrees is
    // 135, and angles in that quadrant stand for 180 less, so -45.
    QTest::newRow("45 south") << with([](auto& f) { f.latitude = 6291456; }) << "reportedLatitude"
                              << -45.0;
    QTest::newRow("90 east") << with([](auto& f) { f.longitude = 0x400000; }) << "longitude"
                             << 90.0;
    QTest::newRow("180 stays") << with([](auto& f) { f.longitude = 0x800000; }) << "longitude"
                               << 180.0;
    // Longitude uses the same unit over a full turn: 0xC00000 is 270, and above 180 a turn is
    // taken off, which gives -90. Exactly 180 is left as it is.
    QTest::newRow("90 west") << with([](auto& f) { f.longitude = 0xC00000; }) << "reportedLongitude"
                             << -90.0;
    // Code 0 means no altitude and gives the same -5000 as the GDL90 marker. The others count 25
    // ft steps from -1025, so code 1 is -1000 and 0x028, which is 40, is -25.
    QTest::newRow("no altitude") << with([](auto& f) { f.altitudeCode = 0; }) << "altitude"
                                 << -5000.0;
    QTest::newRow("altitude code 1")
        << with([](auto& f) { f.altitudeCode = 1; }) << "altitude" << -1000.0;
    QTest::newRow("altitude code 0x028")
        << with([](auto& f) { f.altitudeCode = 0x028; }) << "altitude" << -25.0;
    QTest::newRow("geometric altitude")
        << with([](auto& f) { f.altitudeType = 1; }) << "altitudeType" << 1.0;
    QTest::newRow("nic") << with([](auto& f) { f.nic = 11; }) << "nic" << 11.0;
    QTest::newRow("north speed") << with([](auto&) {}) << "speed" << 100.0;
    QTest::newRow("north track") << with([](auto&) {}) << "track" << 0.0;
    QTest::newRow("east track") << with([](auto& f) {
        f.north = 1;
        f.east = 101;
    }) << "track" << 90.0;
    QTest::newRow("south track") << with([](auto& f) { f.south = true; }) << "track" << 180.0;
    // The track of a UAT target in flight is a signed angle, so west is -90 and not 270, while a
    // GDL90 track runs from 0 up to 358.6.
    QTest::newRow("west track") << with([](auto& f) {
        f.north = 1;
        f.east = 101;
        f.west = true;
    }) << "track" << -90.0;
    // Codes 31 and 41 are 30 and 40 kt, and the speed is the length of the two together: 50.
    QTest::newRow("north-east speed") << with([](auto& f) {
        f.north = 31;
        f.east = 41;
    }) << "speed" << 50.0;
    // In the supersonic state the velocity unit is four times as large, so the same code 101 means
    // 400 kt.
    QTest::newRow("supersonic") << with([](auto& f) { f.airGround = 1; }) << "speed" << 400.0;
    QTest::newRow("no north velocity") << with([](auto& f) { f.north = 0; }) << "speedValid" << 0.0;
    QTest::newRow("no east velocity, no track")
        << with([](auto& f) { f.east = 0; }) << "trackValid" << 0.0;
    QTest::newRow("no velocity, no lead")
        << with([](auto& f) { f.east = 0; }) << "leadValid" << 0.0;
    QTest::newRow("velocity, lead") << with([](auto&) {}) << "leadValid" << 1.0;
    // The vertical rate also counts from one, in steps of 64 ft/min: 1 is level and valid, 0 is no
    // data, 11 with the down flag is -640, and 511 is 510 steps, or 32640.
    QTest::newRow("vertical 1 is level")
        << with([](auto& f) { f.vertical = 1; }) << "verticalRate" << 0.0;
    QTest::newRow("vertical 1 is valid")
        << with([](auto& f) { f.vertical = 1; }) << "verticalRateValid" << 1.0;
    QTest::newRow("vertical 0 is none")
        << with([](auto& f) { f.vertical = 0; }) << "verticalRateValid" << 0.0;
    QTest::newRow("descending") << with([](auto& f) {
        f.vertical = 11;
        f.down = true;
    }) << "verticalRate" << -640.0;
    QTest::newRow("climbing") << with([](auto& f) { f.vertical = 511; }) << "verticalRate"
                              << 32640.0;
    QTest::newRow("airborne") << with([](auto&) {}) << "airborne" << 1.0;
    QTest::newRow("on the ground") << with([](auto& f) { f.airGround = 2; }) << "airborne" << 0.0;
    // On the ground the north field carries the whole ground speed, again plus one, so 51 is 50 kt
    // and 0 means none.
    QTest::newRow("ground speed") << with([](auto& f) {
        f.airGround = 2;
        f.north = 51;
    }) << "speed" << 50.0;
    QTest::newRow("no ground speed") << with([](auto& f) {
        f.airGround = 2;
        f.north = 0;
    }) << "speedValid" << 0.0;
    // The ground track is in units of 360/512 degrees, so 128 is 90.
    QTest::newRow("ground track") << with([](auto& f) {
        f.airGround = 2;
        f.groundTrack = 128;
    }) << "track" << 90.0;
    QTest::newRow("ground track is not valid") << with([](auto& f) {
        f.airGround = 2;
        f.groundTrack = 511;
    }) << "trackValid" << 0.0;
    QTest::newRow("ground lead") << with([](auto& f) {
        f.airGround = 2;
        f.north = 11;
    }) << "leadValid" << 1.0;
    QTest::newRow("ADS-B") << with([](auto& f) { f.addressQualifier = 0; }) << "relayed" << 0.0;
    // Three address qualifiers mark a report as relayed. The lambda copies q, and the row takes
    // the finished fields, so nothing refers to the loop variable later.
    for (uint8_t q : {2, 3, 6})
        QTest::newRow(qPrintable(QString("relayed %1").arg(q)))
            << with([q](auto& f) { f.addressQualifier = q; }) << "relayed" << 1.0;
    QTest::newRow("qualifier 5") << with([](auto& f) { f.addressQualifier = 5; }) << "addressType"
                                 << 5.0;
    QTest::newRow("no category") << with([](auto&) {}) << "emitterCategory" << 0.0;
}

void TrafficTest::uatReport() {
    QFETCH(UATReportFields, fields);
    QFETCH(QString, field);
    QFETCH(double, expected);
    const GDL90Target t = Decoded(UATReport(fields));
    QVERIFY(t.positionValid && t.fromUAT);
    // Checked on each row, so a change to a neighbouring field that spilled into the address would
    // show up too.
    QCOMPARE(t.Address(), fields.address);
    const double got = Field(t, field);
    QVERIFY2(std::fabs(got - expected) < 1e-4, qPrintable(QString::number(got, 'g', 12)));
}

void TrafficTest::uatCallsign_data() {
    QTest::addColumn<int>("payloadType");
    QTest::addColumn<uint>("c1");
    QTest::addColumn<QString>("text"); // for C2 and C3 (and C1's letters when c1 is 0)
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<int>("category");
    QTest::newRow("type 0 clears") << 0 << 0u << "N123AB" << false << "" << 0;
    QTest::newRow("type 2 clears") << 2 << 0u << "N123AB" << false << "" << 0;
    // The first word packs the category and two characters in base 40. 3 * 1600 + 23 * 40 + 1 =
    // 5721 is category 3, then N (letters start at 10, so N is 23), then 1. The result is padded
    // with blanks to eight characters.
    QTest::newRow("category 3, N1")
        << 1 << (3u * 1600 + 23 * 40 + 1) << "N123AB" << true << "N123AB  " << 3;
    QTest::newRow("type 3") << 3 << 0u << "UAL12   " << true << "UAL12   " << 1;
    // Codes 39 and 38 stand where the first two characters go, and both must decode to blanks.
    QTest::newRow("spaces 36 to 39")
        << 1 << (1u * 1600 + 39 * 40 + 38) << "  Z9   " << true << "  Z9    " << 1;
}

void TrafficTest::uatCallsign() {
    QFETCH(int, payloadType);
    QFETCH(uint, c1);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, callsign);
    QFETCH(int, category);
    UATReportFields f;
    f.id = 31;
    f.payloadType = uint8_t(payloadType);
    f.callsignWords = sim::base40Callsign(1, text.toStdString());
    // Only the first word is replaced, so the category and the first two characters come from c1
    // and the other six still come from the text.
    if (c1)
        f.callsignWords[0] = c1;
    CGDL90 gdl(0);
    GDL90Target t;
    // The ninth byte copied is the terminating NUL. The old call sign has to be in place
    // beforehand, otherwise the rows of types 0 and 2 could not tell clearing from leaving alone.
    std::memcpy(t.callsign, "OLDCALL ", 9); // a long report of another type clears it
    t.callsignValid = true;
    GDL90Message msg;
    const Bytes m = UATReport(f);
    std::memcpy(msg.data, m.data(), m.size());
    msg.length = int(m.size());
    // The decoder is called directly rather than through Decode, because the test has to supply
    // the target with its old call sign. Both the data and the length must be set by hand for
    // that.
    gdl.DecodeLongTrafficReport(msg, t);
    QCOMPARE(t.callsignValid, valid);
    QCOMPARE(QString::fromLatin1(t.callsign), callsign);
    // The words sent by the rows of types 0 and 2 carry category 1, yet 0 is expected: without a
    // call sign payload the category is not taken from them either.
    QCOMPARE(int(t.emitterCategory), category);
    QVERIFY(t.positionValid && t.fromUAT);
}

void TrafficTest::ownshipRecognition_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<unsigned>("altitudeCode");
    QTest::addColumn<bool>("isOwnship");
    QTest::addColumn<int>("correction");
    // The ownship report says 5000 ft; code 0x0F5 is 5100 ft by UAT's -1025 offset.
    QTest::newRow("tail prefix") << "N123"
                                 << "N123AB" << 0x0F5u << true << -100;
    // The tail number is compared as a prefix of the call sign padded to eight characters, so
    // blanks at the end of the tail number match the padding.
    QTest::newRow("whole call sign") << "N123AB  "
                                     << "N123AB" << 0x0F5u << true << -100;
    QTest::newRow("shorter call sign") << "N123"
                                       << "N12" << 0x0F5u << false << 0;
    QTest::newRow("case counts") << "n123"
                                 << "N123AB" << 0x0F5u << false << 0;
    QTest::newRow("space counts") << "N 123"
                                  << "N123AB" << 0x0F5u << false << 0;
    QTest::newRow("no tail number") << ""
                                    << "N123AB" << 0x0F5u << false << 0;
    // Nine characters, of which the first eight agree. The ninth has nothing to match, so the
    // comparison must not stop at the end of the call sign and report a hit.
    QTest::newRow("tail longer than a call sign") << "N123AB  X"
                                                  << "N123AB" << 0x0F5u << false << 0;
    // Recognition does not depend on the altitude, but the correction does: without a UAT altitude
    // it stays at 0 and is not worked out from -5000.
    QTest::newRow("no altitude, no correction") << "N123"
                                                << "N123AB" << 0u << true << 0;
}

void TrafficTest::ownshipRecognition() {
    QFETCH(QString, tail);
    QFETCH(QString, callsign);
    QFETCH(unsigned, altitudeCode);
    QFETCH(bool, isOwnship);
    QFETCH(int, correction);
    CGDL90 gdl(0);
    std::string tailNumber = tail.toStdString();
    gdl.SetOwnshipTailNumber(tailNumber);
    GDL90ReportFields own;
    own.id = 10;
    // The ownship report goes first, so its altitude is known when the UAT report is recognised.
    // Code 0x0F0 is 240, so 240 * 25 - 1000 = 5000.
    own.altitudeCode = 0x0F0; // 5000 ft
    Decode(gdl, GDL90Report(own));
    UATReportFields f;
    f.id = 31;
    f.payloadType = 1;
    f.altitudeCode = altitudeCode;
    f.callsignWords = sim::base40Callsign(1, callsign.toStdString());
    Decode(gdl, UATReport(f));
    // Only the UAT report becomes a target; the ownship report with id 10 is not put in the table.
    QCOMPARE(gdl.targets.size(), size_t(1));
    QCOMPARE(gdl.targets.front()->isOwnship, isOwnship);
    QCOMPARE(gdl.GetOwnshipAltitudeCorrection(), correction);
}

void TrafficTest::merge_data() {
    QTest::addColumn<int>("oldCategory");
    QTest::addColumn<QString>("oldCallsign"); // empty: no valid call sign
    QTest::addColumn<int>("newCategory");
    QTest::addColumn<QString>("newCallsign");
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("callsign");
    QTest::newRow("keeps the old call sign") << 0 << "N123AB  " << 0 << "" << 0 << "N123AB  ";
    QTest::newRow("a new call sign wins") << 0 << "N123AB  " << 0 << "DAL12   " << 0 << "DAL12   ";
    QTest::newRow("a blank new call sign loses")
        << 0 << "N123AB  " << 0 << "        " << 0 << "N123AB  ";
    // The string holds one NUL character, so it is not empty: make marks the call sign as valid,
    // and the merge has to find out from its first character that there is nothing in it.
    QTest::newRow("a NUL new call sign loses")
        << 0 << "N123AB  " << 0 << QString(QChar(0)) << 0 << "N123AB  ";
    // The X in third place does not help: a call sign that starts with a blank counts as blank.
    QTest::newRow("a blank old call sign is not kept") << 0 << "  X     " << 0 << "" << 0 << "";
    QTest::newRow("old category kept") << 5 << "" << 0 << "" << 5 << "";
    // The category goes the other way from the call sign: a known old one stays even when the new
    // report brings another.
    QTest::newRow("old category wins") << 5 << "" << 3 << "" << 5 << "";
    QTest::newRow("new category when none") << 0 << "" << 3 << "" << 3 << "";
}

void TrafficTest::merge() {
    QFETCH(int, oldCategory);
    QFETCH(QString, oldCallsign);
    QFETCH(int, newCategory);
    QFETCH(QString, newCallsign);
    QFETCH(int, category);
    QFETCH(QString, callsign);
    // The table keeps the pointer it is given, as the last check of this test shows, so targets
    // are made with new and must not be deleted here. The speed tells the old report from the new
    // one after the merge.
    auto make = [](int cat, const QString& cs, int speed) {
        auto* t = new GDL90Target;
        t->address[0] = 0xAB;
        t->address[2] = 0x01;
        t->emitterCategory = uint8_t(cat);
        t->speed = speed;
        if (!cs.isEmpty()) {
            const QByteArray b = cs.toLatin1();
            std::memcpy(t->callsign, b.constData(), size_t(std::min(8, int(b.size()))));
            t->callsignValid = true;
        }
        return t;
    };
    CGDL90 gdl(0);
    // A second aircraft, placed first in the table, shows that the merge goes by address and not
    // by position and leaves other entries alone.
    auto* other = new GDL90Target;
    other->address[2] = 0x02;
    QVERIFY(!gdl.UpdateTarget(other));
    QVERIFY(!gdl.UpdateTarget(make(oldCategory, oldCallsign, 1)));
    // UpdateTarget returns true when it replaced a target with the same address and false when it
    // added a new one.
    QVERIFY(gdl.UpdateTarget(make(newCategory, newCallsign, 2)));
    QVERIFY(!gdl.HasTargetUpdates()); // merging leaves that to the update loop
    QCOMPARE(gdl.targets.size(), size_t(2));
    const GDL90Target* t = gdl.FindTargetLocked(0xAB0001);
    QVERIFY(t);
    QCOMPARE(t->speed, 2); // the new report replaced the old one
    QCOMPARE(int(t->emitterCategory), category);
    // A kept call sign must bring its valid flag along, because the new report that lacks one
    // arrives with the flag clear.
    QCOMPARE(t->callsignValid, !callsign.isEmpty());
    if (!callsign.isEmpty())
        QCOMPARE(QString::fromLatin1(t->callsign), callsign);
    QCOMPARE(gdl.FindTargetLocked(0x000002), other);
}

void TrafficTest::ageing_data() {
    QTest::addColumn<bool>("moving");
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("kept");
    // A target may be exactly 72000 ms old and is dropped one millisecond later, with or without a
    // track.
    QTest::newRow("still at 72000") << false << 72000 << true;
    QTest::newRow("still gone at 72001") << false << 72001 << false;
    QTest::newRow("moving at 72000") << true << 72000 << true;
    QTest::newRow("moving gone at 72001") << true << 72001 << false;
}

// Of three targets the middle one ages; the others stay and are still found by address.
void TrafficTest::ageing() {
    QFETCH(bool, moving);
    QFETCH(int, age);
    QFETCH(bool, kept);
    CGDL90 gdl(0);
    TestClock clock;
    clock.Attach(gdl);
    const TimeMs at = clock.now;
    GDL90ReportFields f;
    f.misc = moving ? 0x09 : 0x08; // track type 1, or none
    for (uint32_t address : {1u, 2u, 3u}) {
        // Targets 1 and 3 are reported a second later than 2, so they are at most 71001 ms old
        // when 2 reaches 72001.
        clock.now = address == 2 ? at : at + 1000;
        f.address = address;
        Decode(gdl, GDL90Report(f));
    }
    QVERIFY(!gdl.HasTargetUpdates());

    // One millisecond before the age in question nothing may be gone yet. For the rows with 72001
    // this step falls exactly on the limit.
    gdl.UpdateTargetsStep(at + age - 1);
    QCOMPARE(gdl.targets.size(), size_t(3));
    QCOMPARE(gdl.HasTargetUpdates(), moving); // moving targets are redrawn on every pass
    gdl.UpdateTargetsStep(at + age);
    QCOMPARE(gdl.targets.size(), size_t(kept ? 3 : 2));
    // A removal has to be announced even when nothing moves, otherwise a still target would stay
    // on the display after it left the table.
    QCOMPARE(gdl.HasTargetUpdates(), moving || !kept);
    QCOMPARE(gdl.FindTargetLocked(2) != nullptr, kept);
    // Taking out the middle entry can shift those behind it, so the look-up by address is checked
    // on both sides of the gap.
    for (uint32_t address : {1u, 3u}) {
        QVERIFY(gdl.FindTargetLocked(address));
        QCOMPARE(gdl.FindTargetLocked(address)->Address(), address);
    }
    // A later report of the same address replaces a kept target, or comes back as a new one.
    auto* again = new GDL90Target;
    again->address[2] = 2;
    QCOMPARE(gdl.UpdateTarget(again), kept);
    QCOMPARE(gdl.FindTargetLocked(2), again);
}

void TrafficTest::deadReckoning_data() {
    QTest::addColumn<double>("latitude"); // degrees
    QTest::addColumn<uint8_t>("track");   // 360/256 degrees
    QTest::addColumn<unsigned>("speed");
    QTest::addColumn<int>("age");
    QTest::addColumn<double>("north"); // nautical miles
    QTest::addColumn<double>("east");
    // 120 kt for 0.9 s is 120 * 0.9 / 3600 = 0.03 nautical miles.
    QTest::newRow("120 kt north, 900 ms") << 0.0 << uint8_t(0) << 120u << 900 << 0.03 << 0.0;
    QTest::newRow("360 kt east at 60 N, 60 s")
        << 60.0 << uint8_t(64) << 360u << 60000 << 0.0 << 6.0;
    // Track 160 is 225 degrees, and 240 kt for 30 s is 2 nautical miles, shared equally between
    // south and west: 2 * sqrt(0.5), about 1.41 each.
    QTest::newRow("240 kt south-west, 30 s")
        << -30.0 << uint8_t(160) << 240u << 30000 << -2 * std::sqrt(0.5) << -2 * std::sqrt(0.5);
}

void TrafficTest::deadReckoning() {
    QFETCH(double, latitude);
    QFETCH(uint8_t, track);
    QFETCH(unsigned, speed);
    QFETCH(int, age);
    QFETCH(double, north);
    QFETCH(double, east);
    CGDL90 gdl(0);
    TestClock clock;
    clock.Attach(gdl);
    GDL90ReportFields f;
    // Degrees to the 24-bit unit of the report, 2^23 for 180 degrees. 60 degrees becomes 2796203
    // after rounding, so the distances below are measured from the decoded start and not from the
    // row's latitude.
    f.latitude = int32_t(std::lround(latitude / 180 * 8388608));
    f.longitude = 0x100000; // 22.5 E
    f.track = track;
    f.speed = speed;
    Decode(gdl, GDL90Report(f));
    const GDL90Target* t = gdl.targets.front();
    const double lat0 = t->reportedLatitude, lon0 = t->reportedLongitude;
    // Both passes use the same time and must agree. A step that built on the last computed
    // position would give 0.06 instead of 0.03 nautical miles the second time.
    for (int pass = 0; pass < 2; ++pass) { // each pass starts again from the report
        gdl.UpdateTargetsStep(clock.now + age);
        QVERIFY(gdl.HasTargetUpdates());
        const double dNorth = (t->latitude - lat0) * kEarthNm;
        const double dEast = (t->longitude - lon0) * std::cos((t->latitude + lat0) / 2) * kEarthNm;
        QVERIFY2(std::fabs(dNorth - north) < 1e-4, qPrintable(QString::number(dNorth, 'g', 10)));
        // The east part has a wider margin because the cosine of the mean latitude is only an
        // approximation over the step.
        QVERIFY2(std::fabs(dEast - east) < 1e-3, qPrintable(QString::number(dEast, 'g', 10)));
    }
    QCOMPARE(t->reportedLatitude, lat0);
    if (age == 900) // the stated case exactly: 0.03 NM of latitude
        QVERIFY(std::fabs(t->latitude - (lat0 + 0.03 / kEarthNm)) < 1e-12);
}

void TrafficTest::noVelocity_data() {
    QTest::addColumn<unsigned>("speed");
    QTest::addColumn<bool>("moves"); // a lead point, and dead reckoning by the update loop
    QTest::newRow("0xFFF: no velocity") << 0xFFFu << false;
    QTest::newRow("0xFFE: 4094 kt") << 0xFFEu << true;
    // A speed of 0 is a known velocity, unlike 0xFFF: the lead point is valid and the update loop
    // handles the target, although it does not change place.
    QTest::newRow("0") << 0u << true;
}

// The "no velocity" code is kept as the speed, but the target stays where it was reported and
// ages out on its last report.
void TrafficTest::noVelocity() {
    QFETCH(unsigned, speed);
    QFETCH(bool, moves);
    CGDL90 gdl(0);
    TestClock clock;
    clock.Attach(gdl);
    const TimeMs at = clock.now;
    GDL90ReportFields f;
    f.speed = speed;
    Decode(gdl, GDL90Report(f));
    QCOMPARE(gdl.targets.size(), size_t(1));
    const GDL90Target* t = gdl.targets.front();
    QCOMPARE(t->speed, int32_t(speed));
    QVERIFY(t->speedValid && t->trackValid && t->positionValid);
    QCOMPARE(bool(t->leadValid), moves);
    gdl.UpdateTargetsStep(at + 60000);
    QCOMPARE(gdl.HasTargetUpdates(), moves);
    const double moved =
        DistanceNm(t->reportedLatitude, t->reportedLongitude, t->latitude, t->longitude);
    // After a minute the target should have gone speed / 60 nautical miles, about 68 at 4094 kt;
    // half of that is enough to tell moving from not moving. At speed 0 the limit is 0, so the
    // least drift would fail.
    QCOMPARE(moved > 0.5 * speed / 60, moves && speed > 0);
    if (!moves)
        QCOMPARE(moved, 0.0);
    gdl.UpdateTargetsStep(at + 72000);
    QCOMPARE(gdl.targets.size(), size_t(1));
    // The 4094 kt target goes at the same moment as the one without velocity: moving it on each
    // pass must not count as a new report, or it would stay for ever.
    gdl.UpdateTargetsStep(at + 72001);
    QVERIFY(gdl.targets.empty());
    QVERIFY(gdl.HasTargetUpdates());
}

void TrafficTest::longitudeWraps_data() {
    QTest::addColumn<double>("longitude"); // degrees, of the report on the equator
    QTest::addColumn<uint8_t>("track");    // 360/256 degrees
    QTest::addColumn<double>("expected");  // degrees after a minute at 360 kt (6 NM)
    // Six nautical miles along the equator in degrees, about 0.0999. Going west from -179.95 gives
    // about -180.05, which wraps to 179.95.
    const double step = 6 / kEarthNm / kDegToRad;
    QTest::newRow("westward across") << -179.95 << uint8_t(192) << -179.95 - step + 360;
    QTest::newRow("eastward across") << 179.95 << uint8_t(64) << 179.95 + step - 360;
    QTest::newRow("westward from -180") << -180.0 << uint8_t(192) << 180 - step;
    QTest::newRow("eastward to -180 and beyond") << 180 - step / 2 << uint8_t(64) << step / 2 - 180;
    QTest::newRow("westward short of it") << -179.0 << uint8_t(192) << -179.0 - step;
    QTest::newRow("eastward short of it") << 179.0 << uint8_t(64) << 179.0 + step;
}

// Both the lead point and the dead-reckoned position stay in [-180, 180) degrees.
void TrafficTest::longitudeWraps() {
    QFETCH(double, longitude);
    QFETCH(uint8_t, track);
    QFETCH(double, expected);
    CGDL90 gdl(0);
    TestClock clock;
    clock.Attach(gdl);
    GDL90ReportFields f;
    f.latitude = 0;
    f.longitude = int32_t(std::lround(longitude / 180 * 8388608));
    if (f.longitude == 8388608) // +180 is sent as -180
        f.longitude = -8388608;
    f.track = track;
    f.speed = 360;
    Decode(gdl, GDL90Report(f));
    const GDL90Target* t = gdl.targets.front();
    // A minute at 360 kt covers the same 6 nautical miles as the lead point, so one expected value
    // serves both positions.
    gdl.UpdateTargetsStep(clock.now + 60000);
    // Where the report put it, as sent (the 24-bit unit rounds the start a little).
    const double start = t->reportedLongitude / kDegToRad;
    // The expected end is moved by the rounding of the start, at most half of 180/2^23 degrees.
    // The wrap with the single-precision pi adds about 0.00001 degrees, also well inside the
    // margin.
    const double want = expected + (start - longitude);
    for (double got : {t->leadLongitude / kDegToRad, t->longitude / kDegToRad}) {
        QVERIFY2(got >= -180 && got < 180, qPrintable(QString::number(got, 'g', 12)));
        QVERIFY2(std::fabs(got - want) < 1e-4, qPrintable(QString::number(got, 'g', 12)));
    }
}

void TrafficTest::rhumbLineReturns_data() {
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("bearing");
    QTest::addColumn<double>("distance");
    QTest::newRow("equator east") << 0.0 << 0.0 << 90.0 << 60.0;
    QTest::newRow("mid latitude") << 47.0 << 8.0 << 33.0 << 120.0;
    // About 21 of the 30 nautical miles lead north, so the step ends near 89.35 degrees. Neither
    // polar row may pass the pole, because the way back would not undo the reflection there.
    QTest::newRow("near the north pole") << 89.0 << 20.0 << 45.0 << 30.0;
    QTest::newRow("near the south pole") << -89.5 << -100.0 << 200.0 << 20.0;
    QTest::newRow("across the antimeridian eastward") << 10.0 << 179.9 << 90.0 << 30.0;
    QTest::newRow("across the antimeridian westward") << -40.0 << -179.95 << 280.0 << 40.0;
}

// A rhumb line keeps its bearing, so going back along the reverse bearing returns to the
// start; the step east of the antimeridian lands on the other side of it.
void TrafficTest::rhumbLineReturns() {
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, bearing);
    QFETCH(double, distance);
    const double lat = latitude * kDegToRad, lon = longitude * kDegToRad, b = bearing * kDegToRad;
    double lat1, lon1, lat2, lon2;
    // The function takes the sine and cosine of the bearing, not the angle. Adding pi below turns
    // both signs and so reverses the direction.
    GetLatLonFromRangeBearing(lat, lon, distance, std::sin(b), std::cos(b), &lat1, &lon1);
    GetLatLonFromRangeBearing(lat1, lon1, distance, std::sin(b + kPi), std::cos(b + kPi), &lat2,
                              &lon2);
    QVERIFY(std::isfinite(lat1) && std::isfinite(lon1));
    QVERIFY2(std::fabs(lat2 - lat) < 1e-9, qPrintable(QString::number(lat2 / kDegToRad, 'g', 12)));
    // remainder brings the difference into -pi to pi, so a return that lands just across the
    // antimeridian is not taken for an error of a whole turn.
    double dLon = std::remainder(lon2 - lon, 2 * kPi);
    // Near a pole a tiny distance is a large longitude angle. Multiplying by the cosine judges the
    // error by its length on the ground.
    QVERIFY2(std::fabs(dLon) * std::cos(lat) < 1e-6, qPrintable(QString::number(lon2 / kDegToRad)));
    // The distance along the way is what was asked for (short steps: plane geometry holds).
    if (std::fabs(latitude) < 80) {
        const double dEast = std::remainder(lon1 - lon, 2 * kPi) * std::cos((lat + lat1) / 2);
        const double travelled = std::hypot(lat1 - lat, dEast) * kEarthNm;
        QVERIFY2(std::fabs(travelled - distance) < 1e-3 * distance,
                 qPrintable(QString::number(travelled)));
    }
    // A crossing of the antimeridian comes round to the other side, either way.
    if (longitude > 179)
        QVERIFY(lon1 < 0 && lon1 >= -kPi);
    // The row at -179.95 covers about 39 nautical miles westward at 40 degrees south, some 0.86
    // degrees of longitude, and so ends near 179.19.
    if (longitude < -179)
        QVERIFY(lon1 > 0 && lon1 < kPi);
}

// Beyond the pole the latitude is reflected back below it.
void TrafficTest::rhumbLineAcrossThePole() {
    double lat, lon;
    // Sine 0 and cosine 1 mean due north. Twelve nautical miles are about 0.2 degrees, so the step
    // reaches 90.1 and must come back as 89.9.
    GetLatLonFromRangeBearing(89.9 * kDegToRad, 0, 12.0, 0, 1, &lat, &lon);
    const double beyond = 89.9 * kDegToRad + 12.0 / kEarthNm;
    QVERIFY(beyond > kPi / 2);
    // The reflection uses pi in single precision, which is about 8.7e-8 too large. With a margin
    // of 1e-12 a change to the double value would fail here.
    QVERIFY(std::fabs(lat - (3.1415927410125732 - beyond)) < 1e-12);
    GetLatLonFromRangeBearing(-89.9 * kDegToRad, 0, 12.0, 0, -1, &lat, &lon);
    QVERIFY(std::fabs(lat - (-3.1415927410125732 + beyond)) < 1e-12);
    // Over the pole the track continues down the opposite meridian, and stays a number.
    GetLatLonFromRangeBearing(89.9 * kDegToRad, 20 * kDegToRad, 12.0, 0, 1, &lat, &lon);
    QVERIFY(std::isfinite(lon));
    // The meridian opposite 20 degrees east is 160 west. The margin of 1e-6 leaves room for the
    // error of the single-precision pi.
    QVERIFY(std::fabs(lon - (20 - 180) * kDegToRad) < 1e-6);
}

// A position a hair from the pole makes the parallel scale almost 0; the step must still end
// at once with a longitude in range.
void TrafficTest::rhumbLineNearlyAtThePole() {
    double lat, lon;
    const double almostPole = 1.5707963267948966 - 1e-15;
    // The cosine of this latitude is about 1e-15, so 500 nautical miles east come to some 1.5e14
    // radians, or more than 2e13 turns. Taking them off one at a time would hardly end.
    GetLatLonFromRangeBearing(almostPole, 0, 500.0, 1, 0, &lat, &lon);
    QVERIFY(std::isfinite(lon));
    QVERIFY(lon >= -kPi && lon < kPi);
}

// The wrap of the longitude uses the single-precision pi, which shows as an offset of twice
// its error once a step crosses the antimeridian.
void TrafficTest::rhumbLineKeepsSinglePrecisionPi() {
    const double piF = 3.1415927410125732;
    const double d = 60.0 / kEarthNm;
    double lat, lon;
    // 3.14 plus about 0.0174 passes pi, so one turn of 2 * piF comes off and leaves about -3.1257.
    // The second call ends at 0.5174, where nothing wraps and the result is the plain sum.
    GetLatLonFromRangeBearing(0, 3.14, 60.0, 1, 0, &lat, &lon);
    QVERIFY(std::fabs(lon - (3.14 + d - 2 * piF)) < 1e-12);
    GetLatLonFromRangeBearing(0, 0.5, 60.0, 1, 0, &lat, &lon);
    QVERIFY(std::fabs(lon - (0.5 + d)) < 1e-12);
}

// A reader walks every target once; a target added meanwhile ends the walk instead of leaving
// the reader on a moved table.
void TrafficTest::readerIteration() {
    CGDL90 gdl(0);
    auto target = [](uint8_t low) {
        auto* t = new GDL90Target;
        t->address[2] = low;
        return t;
    };
    gdl.UpdateTarget(target(1));
    gdl.UpdateTarget(target(2));
    // The reader holds the lock from the start of the walk to the end, since GetNextTarget hands
    // out pointers into the table. The walk is over when it returns null.
    gdl.LockTargets();
    gdl.StartTargetIterator();
    QList<uint32_t> seen;
    while (GDL90Target* t = gdl.GetNextTarget())
        seen << t->Address();
    gdl.UnlockTargets();
    QCOMPARE(seen, (QList<uint32_t>{1, 2}));

    // This walk gives up the lock after one target. The iterator keeps its state across the
    // unlock, so the next call has to notice that the table has changed.
    gdl.LockTargets();
    gdl.StartTargetIterator();
    QVERIFY(gdl.GetNextTarget() != nullptr);
    gdl.UnlockTargets();
    // 37 more targets are added while the walk is unfinished. The reader then gets null, although
    // there are many it has not seen, and must start again for a full walk.
    for (uint8_t a = 3; a < 40; ++a) // enough to make the vector grow
        gdl.UpdateTarget(target(a));
    gdl.LockTargets();
    QVERIFY(gdl.GetNextTarget() == nullptr);
    gdl.UnlockTargets();
}

QTEST_GUILESS_MAIN(TrafficTest)
#include "tst_traffic.moc"
