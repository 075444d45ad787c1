// GDL90 and UAT traffic reports read field by field, the target table (merging of new reports,
// dead reckoning and ageing by the update loop, the readers' interface) and the rhumb-line step
// they use.
#include "traffic.h"

#include "fieldreader.h"
#include "gdl90base.h"
#include "gdl90protocol.h"

#include <cmath>
#include <cstring>

namespace {
// Single-precision constants, used in double arithmetic.
constexpr double kPi = double(3.14159265358979f);
constexpr double kHalfPi = double(1.57079632679490f);
constexpr double kQuarterPi = double(0.78539816339745f);
constexpr double kTwoPi = double(6.28318530717959f);
constexpr double kEarthRadiusNm = 3440.69;
// Expiry compares with >=, so a target 72,000 ms old is still kept and goes at 72,001 ms.
constexpr TimeMs kTargetLifetimeMs = 72001;
} // namespace

// Angles are in radians and the distance in nautical miles; the bearing comes as its sine and
// cosine. The longitude returned lies in [-pi, pi).
void GetLatLonFromRangeBearing(double lat, double lon, double distance, double sinBearing,
                               double cosBearing, double* outLat, double* outLon) {
    // Distance becomes an angle at the earth's centre: 60 nautical miles give about 0.01744
    // radians, close to one degree.
    double d = distance / kEarthRadiusNm;
    double newLat = lat + d * cosBearing;
    double q;
    // This is the latitude change as a Mercator chart stretches it. Its ratio to the true change
    // gives q, which turns an eastward distance into longitude; on a due east or west course both
    // are zero, and q is the cosine of the latitude.
    double stretch = std::log(std::tan(newLat / 2 + kQuarterPi) / std::tan(lat / 2 + kQuarterPi));
    // A step that passes over a pole has no finite stretch; it keeps the start's parallel scale.
    if (std::fabs(newLat - lat) > 1e-10 && std::isfinite(stretch) && stretch != 0)
        q = (newLat - lat) / stretch;
    else
        q = std::cos(lat);
    double newLon = lon + d * sinBearing / q + kPi;
    if (std::fabs(newLat) > kHalfPi) {
        // A latitude past the pole is folded back: 91 degrees north becomes 89.
        newLat = newLat > 0 ? kPi - newLat : -kPi - newLat;
        newLon += kPi; // over the pole the track goes on down the opposite meridian
    }
    // With an infinite longitude fmod would return NaN, so the start's longitude is kept instead.
    if (!std::isfinite(newLon))
        newLon = lon + kPi;
    // Wrapping a huge value one turn at a time would take forever; fold it first.
    if (std::fabs(newLon) > 64 * kTwoPi)
        newLon = std::fmod(newLon, kTwoPi);
    while (newLon > kTwoPi)
        newLon -= kTwoPi;
    while (newLon < -kTwoPi)
        newLon += kTwoPi;
    *outLat = newLat;
    // The loops above leave anything from just below -3 pi to pi, and the single-precision pi
    // a sliver beyond either end: fold the result into [-pi, pi).
    double result = newLon - kPi;
    while (result >= gdl90::kPi)
        result -= 2 * gdl90::kPi;
    while (result < -gdl90::kPi)
        result += 2 * gdl90::kPi;
    *outLon = result;
}

namespace traffic {

using gdl90::kDegToRad;

namespace {

// The lead is where the target will be in one minute, reckoned from the reported position: 120
// knots divided by 60 puts it 2 nautical miles ahead. Position, speed and track must be set before
// the call.
void StoreLead(GDL90Target& t) {
    GetLatLonFromRangeBearing(t.reportedLatitude, t.reportedLongitude, t.speed / 60.0,
                              std::sin(t.track), std::cos(t.track), &t.leadLatitude,
                              &t.leadLongitude);
    t.leadValid = true;
}

} // namespace

// A field the message is too short to hold keeps its earlier value in t. This matters for the
// ownship, which is decoded again and again into the same target.
void ParseGDL90Report(const uint8_t* data, int length, GDL90Target& t) {
    const gdl90::Received m{data, length};
    if (m.Has(1, 1))
        t.addressType = m[1] & 0x0F;
    if (m.Has(2, 3))
        std::memcpy(t.address, data + 2, 3);
    const bool position = m.Has(5, 6);
    if (position) {
        // The 24-bit value is signed and spans half a turn either way, so 0x400000 stands for 90
        // degrees.
        const double unit = 180.0 / 8388608.0 * kDegToRad;
        // The reported copy stays as the base for dead reckoning, while UpdateTargetsStep moves
        // the other one.
        t.latitude = t.reportedLatitude = gdl90::SignExtend(m.U24BE(5), 24) * unit;
        t.longitude = t.reportedLongitude = gdl90::SignExtend(m.U24BE(8), 24) * unit;
        t.positionValid = true;
    }
    if (m.Has(11, 2)) {
        // The altitude is the upper 12 bits of two bytes, in steps of 25 feet from -1000: code 168
        // gives 3200 feet. Code 0xFFF means no altitude, stored as -5000.
        const unsigned code = (unsigned(m[11]) << 4) | (m[12] >> 4);
        t.altitude = code == 0xFFF ? -5000 : int32_t(code) * 25 - 1000;
    }
    if (m.Has(12, 1)) {
        t.airborne = (m[12] & 0x08) != 0;
        t.trackType = m[12] & 0x03;
    }
    if (m.Has(13, 1)) {
        t.reportNic = m[13] >> 4;
        t.reportNacp = m[13] & 0x0F;
    }
    const bool speed = m.Has(14, 2);
    if (speed) {
        t.speed = int32_t((unsigned(m[14]) << 4) | (m[15] >> 4));
        // This is set for kNoHorizontalVelocity too, so users of the speed must also compare it
        // with that value, as UpdateTargetsStep does.
        t.speedValid = true;
    }
    // A signed 12-bit count of 64 feet per minute: 0xFFE is -2, a descent of 128.
    if (m.Has(15, 2))
        t.verticalRate = gdl90::SignExtend((unsigned(m[15] & 0x0F) << 8) | m[16], 12) * 64;
    // Byte 12 is needed as well, because its track type says whether the angle means anything.
    const bool track = m.Has(17, 1) && m.Has(12, 1);
    if (track) {
        // The byte divides the circle into 256 steps, so 64 is 90 degrees.
        t.track = float(m[17] * (360.0 / 256.0) * kDegToRad);
        t.trackValid = t.trackType != 0;
    }
    if (m.Has(18, 1))
        t.emitterCategory = m[18];
    if (m.Has(19, 8)) {
        std::memcpy(t.callsign, data + 19, 8);
        t.callsign[8] = 0;
        t.callsignValid = true;
    }
    if (m.Has(27, 1))
        t.emergencyCode = m[27] >> 4;
    if (position && speed && track && t.speed != kNoHorizontalVelocity)
        StoreLead(t);
}


void ParseUATStateVector(const uint8_t* data, int length, GDL90Target& t) {
    const gdl90::Received m{data, length};
    if (m.Has(4, 1)) {
        const uint8_t q = m[4] & 0x07;
        t.addressType = q;
        t.relayed = q == 2 || q == 3 || q == 6;
    }
    if (m.Has(5, 3))
        std::memcpy(t.address, data + 5, 3);
    const bool position = m.Has(8, 6);
    if (position) {
        const double unit = 360.0 / 16777216.0;
        // The 23-bit latitude ends one bit short of byte 10's end; that last bit is the top bit of
        // the 24-bit longitude, whose own end leaves the last bit of byte 13 for the altitude
        // type.
        const uint32_t rawLat = (uint32_t(m[8]) << 15) | (uint32_t(m[9]) << 7) | (m[10] >> 1);
        const uint32_t rawLon = (uint32_t(m[10] & 1) << 23) | (uint32_t(m[11]) << 15) |
                                (uint32_t(m[12]) << 7) | (m[13] >> 1);
        double lat = rawLat * unit;
        // For example, 0x700000 reads as 157.5 degrees and becomes -22.5.
        if (rawLat & 0x400000) // 90 degrees and more stand for the southern hemisphere
            lat -= 180.0;
        double lon = rawLon * unit;
        if (lon > 180.0)
            lon -= 360.0;
        t.latitude = t.reportedLatitude = lat * kDegToRad;
        t.longitude = t.reportedLongitude = lon * kDegToRad;
        t.positionValid = true;
        t.altitudeType = m[13] & 1;
    }
    if (m.Has(14, 2)) {
        const unsigned code = (unsigned(m[14]) << 4) | (m[15] >> 4);
        // Here 0 is the code for no altitude and the scale starts at code 1, which is -1000 feet;
        // hence 1025 rather than the 1000 of the GDL90 report.
        t.altitude = code == 0 ? -5000 : int32_t(code) * 25 - 1025;
        t.nic = m[15] & 0x0F;
    }
    bool speedSet = false;
    if (m.Has(16, 1)) {
        const bool onGround = (m[16] & 0x80) != 0;
        t.airborne = !onGround;
        if (!onGround) {
            const int scale = (m[16] & 0x40) ? 4 : 1; // supersonic
            // A component the message is too short to hold becomes 0, the same code as one that is
            // unknown.
            const bool hasNorth = m.Has(16, 2), hasEast = m.Has(17, 3);
            const unsigned n = hasNorth ? ((unsigned(m[16] & 0x0F) << 6) | (m[17] >> 2)) : 0;
            const unsigned e =
                hasEast ? ((unsigned(m[17] & 1) << 9) | (unsigned(m[18]) << 1) | (m[19] >> 7)) : 0;
            if (n != 0 && e != 0) {
                // Codes are one more than the speed, leaving 0 for unknown: code 101 with the sign
                // bit set is -100 knots, or -400 at the supersonic scale.
                const float vn = float((int(n) - 1) * scale * ((m[16] & 0x10) ? -1 : 1));
                const float ve = float((int(e) - 1) * scale * ((m[17] & 0x02) ? -1 : 1));
                // East comes first so that the angle runs clockwise from north: 0 north and 100
                // east give pi/2. Westward tracks come out negative, unlike those of the GDL90
                // report.
                t.track = std::atan2(ve, vn);
                t.trackValid = true;
                t.speed = int32_t(std::sqrt(vn * vn + ve * ve));
                t.speedValid = true;
                speedSet = true;
            } else {
                // With one component unknown the old speed stays but is marked invalid, so
                // UpdateTargetsStep does not move the target by it.
                t.speedValid = false;
            }
            if (m.Has(19, 2)) {
                // Nine bits, again one more than the value: 11 gives 640 feet per minute, negative
                // when the sign bit is set. Code 0 leaves the rate as it was.
                const unsigned v = (unsigned(m[19] & 0x1F) << 4) | (m[20] >> 4);
                if (v != 0) {
                    t.verticalRate = (int32_t(v) - 1) * 64 * ((m[19] & 0x20) ? -1 : 1);
                    t.verticalRateValid = true;
                }
            }
        } else {
            if (m.Has(18, 2)) {
                // On the ground the same bytes hold a 9-bit angle in 512 steps, so 128 is 90
                // degrees.
                const unsigned angle = (unsigned(m[18]) << 1) | (m[19] >> 7);
                t.track = float(angle * (360.0 / 512.0) * kDegToRad);
            }
            if (m.Has(16, 2)) {
                // The bits that hold the north component in flight hold the ground speed plus one
                // here: 21 means 20 knots.
                const unsigned g = (unsigned(m[16] & 0x0F) << 6) | (m[17] >> 2);
                if (g != 0) {
                    t.speed = int32_t(g) - 1;
                    t.speedValid = true;
                    speedSet = true;
                }
            }
        }
    }
    // The state vector has no category, so it is cleared here; a long report's ParseUATModeStatus
    // must therefore run after this.
    t.emitterCategory = 0;
    if (speedSet && position)
        StoreLead(t);
    t.fromUAT = true;
}

char Base40Char(unsigned digit) {
    if (digit < 10)
        return char('0' + digit);
    if (digit < 36)
        return char('A' + (digit - 10));
    // Digits from 36 up become spaces; a word's first digit can reach 40, as 65535 / 1600 is 40.
    return ' ';
}

bool ParseUATModeStatus(const uint8_t* data, int length, GDL90Target& t) {
    const gdl90::Received m{data, length};
    if (!m.Has(4, 1))
        return false;
    const unsigned payloadType = m[4] >> 3;
    // The upper five bits of byte 4 are the payload type; a type other than 1 or 3 is taken to
    // carry no call sign here, and any earlier one is erased.
    if (payloadType != 1 && payloadType != 3) {
        std::memset(t.callsign, 0, sizeof t.callsign);
        t.callsignValid = false;
        return false;
    }
    if (!m.Has(21, 6))
        return false;
    // Each 16-bit word packs three base-40 digits, and the very first is the emitter category. A
    // first word of 2011 is 1 x 1600 + 10 x 40 + 11: category 1, then the letters A and B.
    const unsigned c1 = (unsigned(m[21]) << 8) | m[22];
    const unsigned c2 = (unsigned(m[23]) << 8) | m[24];
    const unsigned c3 = (unsigned(m[25]) << 8) | m[26];
    const unsigned digits[8] = {(c1 / 40) % 40, c1 % 40,   c2 / 1600,      (c2 / 40) % 40,
                                c2 % 40,        c3 / 1600, (c3 / 40) % 40, c3 % 40};
    for (int i = 0; i < 8; ++i)
        t.callsign[i] = Base40Char(digits[i]);
    t.callsign[8] = 0;
    t.callsignValid = true;
    t.emitterCategory = uint8_t(c1 / 1600);
    return true;
}

} // namespace traffic

void CGDL90Base::DecodeTrafficReport(GDL90Message& msg, GDL90Target& target) {
    traffic::ParseGDL90Report(msg.data, msg.length, target);
    // UpdateTargetsStep reckons a moving target's position and age from positionTime; lastUpdate
    // ages the others.
    target.lastUpdate = target.positionTime = Now();
}

void CGDL90Base::DecodeShortTrafficReport(GDL90Message& msg, GDL90Target& target) {
    traffic::ParseUATStateVector(msg.data, msg.length, target);
    target.lastUpdate = target.positionTime = Now();
}

void CGDL90Base::DecodeLongTrafficReport(GDL90Message& msg, GDL90Target& target) {
    traffic::ParseUATStateVector(msg.data, msg.length, target);
    target.lastUpdate = target.positionTime = Now();
    if (!traffic::ParseUATModeStatus(msg.data, msg.length, target))
        return;
    // The own aircraft's transmission: its call sign begins with the tail number.
    QMutexLocker lock(&ownshipMutex);
    const std::string& tail = ownshipTailNumber;
    // An empty tail number would match any call sign, and one longer than eight characters cannot
    // match.
    if (tail.empty() || tail.size() > 8 ||
        tail.compare(0, tail.size(), target.callsign, tail.size()) != 0)
        return;
    target.isOwnship = true;
    // An altitude of -5000 means none was sent, and would give a false correction. With 5200 feet
    // for the ownship and 5000 here, the correction is 200.
    if (target.altitude != -5000)
        ownshipAltitudeCorrection = ownship.altitude - target.altitude;
}

// The caller holds targetMutex, and keeps it while using the pointer, since an update or expiry
// deletes the target.
GDL90Target* CGDL90Base::FindTargetLocked(uint32_t address) {
    auto it = targetIndex.find(address);
    return it == targetIndex.end() ? nullptr : targets[it->second];
}

void CGDL90Base::AppendTargetLocked(GDL90Target* t) {
    // The index is written before the push, while size() is still the new target's position.
    targetIndex[t->Address()] = targets.size();
    targets.push_back(t);
    // The vector may have moved: a reader must start its iteration again.
    targetIterator = targets.end();
}

// Addresses are unique in the table (every writer goes through the index), so the first
// target with t's address is the one the index names.
bool CGDL90Base::UpdateTarget(GDL90Target* t) {
    // The table owns t from here on and deletes it when it is replaced, expires or is cleared. The
    // result is true when t replaced a target.
    QMutexLocker lock(&targetMutex);
    auto found = targetIndex.find(t->Address());
    if (found != targetIndex.end()) {
        GDL90Target*& slot = targets[found->second];
        GDL90Target* old = slot;
        // A category once known is kept, even over a different one in the new report.
        if (old->emitterCategory != 0)
            t->emitterCategory = old->emitterCategory;
        bool oldNamed = old->callsignValid && old->callsign[0] != ' ';
        bool newUnnamed = !t->callsignValid || t->callsign[0] == '\0' || t->callsign[0] == ' ';
        if (oldNamed && newUnnamed) {
            std::memcpy(t->callsign, old->callsign, sizeof t->callsign);
            t->callsignValid = true;
        }
        delete old;
        slot = t;
        return true;
    }
    AppendTargetLocked(t);
    return false;
}

void CGDL90Base::UpdateTargetsStep(TimeMs now) {
    QMutexLocker lock(&targetMutex);
    // One pass closes the gaps in place: keep marks where the next survivor goes. If the second of
    // three targets expires, the third moves from position 2 to 1 and its index entry follows.
    auto keep = targets.begin();
    for (auto it = targets.begin(); it != targets.end(); ++it) {
        GDL90Target* t = *it;
        bool expired;
        if (t->trackValid && t->positionValid && t->speedValid &&
            t->speed != traffic::kNoHorizontalVelocity) {
            TimeMs age = now - t->positionTime;
            // Milliseconds become hours, times knots: 6000 ms at 360 knots are 0.6 nautical miles.
            // Each step starts again from the reported position, so errors do not add up.
            double distance = double(age) * 0.001 / 3600 * t->speed;
            GetLatLonFromRangeBearing(t->reportedLatitude, t->reportedLongitude, distance,
                                      std::sin(t->track), std::cos(t->track), &t->latitude,
                                      &t->longitude);
            targetsChanged = true;
            expired = age >= kTargetLifetimeMs;
        } else {
            expired = now - t->lastUpdate >= kTargetLifetimeMs;
            if (expired)
                targetsChanged = true;
        }
        if (expired) {
            // The index entry goes first, because the address is read from the target about to be
            // deleted.
            targetIndex.erase(t->Address());
            delete t;
        } else {
            if (keep != it)
                targetIndex[t->Address()] = size_t(keep - targets.begin());
            *keep++ = t;
        }
    }
    // The slots past keep hold pointers already moved down or deleted, so they are dropped without
    // another delete.
    targets.erase(keep, targets.end());
    // Erasing invalidates iterators; at the end, GetNextTarget returns null until the iteration is
    // started again.
    targetIterator = targets.end();
}

void CGDL90Base::ClearAllTargets() {
    QMutexLocker lock(&targetMutex);
    for (GDL90Target* t : targets)
        delete t;
    targets.clear();
    targetIndex.clear();
    targetIterator = targets.end();
    targetsChanged = true;
}

GDL90Target* CGDL90Base::GetNextTarget() {
    // No lock is taken here: the iterator and the pointer returned hold only while no writer
    // changes the table.
    if (targetIterator == targets.end())
        return nullptr;
    return *targetIterator++;
}

void CGDL90Base::SetOwnshipTailNumber(std::string& tail) {
    QMutexLocker lock(&ownshipMutex);
    ownshipTailNumber = tail;
}
