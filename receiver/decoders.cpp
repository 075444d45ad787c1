// Field extraction for the unit status, AHRS, AHRS status, GDL90 report and UAT report
// layouts. Each reader checks the received length before it touches a byte: a buffer holds
// leftovers of earlier messages beyond it, which must never be taken for data.
#include "gdl90protocol.h"
#include "decoders.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

using gdl90::kDegToRad;

namespace {


// A view of the received bytes that answers whether a field lies inside them.
struct Received {
    // Not owned: both members refer to the caller's buffer, which must outlive the view.
    const uint8_t* data;
    int length;

    // Null data, a negative length and a field that runs one byte past the end all give false. The
    // accessors below do no checking of their own, so a matching Has call has to come first.
    bool Has(int offset, int count) const {
        return data && offset >= 0 && count >= 0 && offset + count <= length;
    }
    uint8_t operator[](int i) const { return data[i]; }
    uint16_t U16LE(int i) const { return uint16_t(data[i] | (data[i + 1] << 8)); }
    // The cast reinterprets the 16 bits as two's complement, so bytes FE FF read as -2.
    int16_t I16LE(int i) const { return int16_t(U16LE(i)); }
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    uint32_t U32LE(int i) const {
        return uint32_t(data[i]) | (uint32_t(data[i + 1]) << 8) | (uint32_t(data[i + 2]) << 16) |
               (uint32_t(data[i + 3]) << 24);
    }
    uint32_t U24BE(int i) const {
        return (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    }
};

// Flipping the sign bit and then subtracting its weight maps the upper half of the range to
// negatives. With 12 bits, 0xFFF becomes 0x7FF - 0x800 = -1, and 0x7FF becomes 0xFFF - 0x800 =
// 2047. The value must have no bits set above the given width.
int32_t SignExtend(uint32_t value, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    return int32_t(value ^ sign) - int32_t(sign);
}

bool IsScanBlank(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Projects the reported position along the track by a sixtieth of the speed, which is one minute
// of travel for a speed per hour. It reads the reported position, speed and track from the target,
// so callers store those first. The track is in radians.
void StoreLead(GDL90Target& t) {
    GetLatLonFromRangeBearing(t.reportedLatitude, t.reportedLongitude, t.speed / 60.0,
                              std::sin(t.track), std::cos(t.track), &t.leadLatitude,
                              &t.leadLongitude);
    t.leadValid = true;
}

} // namespace

// ---- Unit status ----------------------------------------------------------------------------

StatusFields ParseStatusMessage(const uint8_t* data, int length) {
    // Flags start out false, so each early return below hands back a record that says exactly
    // which fields were read.
    StatusFields f;
    const Received m{data, length};
    if (m.Has(1, 1)) {
        f.hasRevision = true;
        f.revision = m[1];
    }
    // The byte is an ASCII digit, so '2' is stored as 2. Any other character leaves the flag
    // false.
    if (m.Has(3, 1) && m[3] >= '0' && m[3] <= '2') {
        f.hasFixState = true;
        f.fixState = m[3] - '0';
    }
    if (m.Has(4, 3)) {
        f.hasCounter = true;
        f.counter = uint32_t(m[4]) | (uint32_t(m[5]) << 8) | (uint32_t(m[6]) << 16);
    }
    if (m.Has(7, 2)) {
        f.hasUtc = true;
        f.utcHour = m[7];
        f.utcMinute = m[8];
    }
    // The revision decides which later fields exist. Length alone is not enough: without this
    // test, trailing bytes of an older revision would be taken for fields it does not define.
    if (!f.hasRevision || f.revision < 3)
        return f;
    if (m.Has(9, 2)) {
        f.hasWord9 = true;
        f.word9 = m.U16LE(9);
    }
    if (f.revision < 45)
        return f;
    if (m.Has(11, 1)) {
        f.hasExtRevision = true;
        f.extRevision = m[11];
    }
    if (m.Has(12, 2)) {
        f.hasHdop = true;
        f.hdopTimes10 = m.U16LE(12);
    }
    if (m.Has(14, 2)) {
        f.hasWord14 = true;
        f.word14 = m.U16LE(14);
    }
    if (m.Has(16, 4)) {
        f.hasLong16 = true;
        f.long16 = m.U32LE(16);
    }
    if (m.Has(20, 1)) {
        f.hasByte20 = true;
        f.byte20 = m[20];
    }
    // The sensor block is taken whole or not at all: its one flag says it was decoded.
    if (f.hasExtRevision && f.extRevision >= 7 && m.Has(21, kStatusMessageLength - 21)) {
        f.hasSensors = true;
        // The block is packed without gaps: accel at 21, gyro at 27, nine 4-byte matrix entries
        // from 33 to 68, accelBias at 69 and gyroBias at 75, ending at byte 80.
        for (int i = 0; i < 3; ++i) {
            f.accel[i] = m.I16LE(21 + 2 * i);
            f.gyro[i] = m.I16LE(27 + 2 * i);
            f.accelBias[i] = m.I16LE(69 + 2 * i);
            f.gyroBias[i] = m.I16LE(75 + 2 * i);
        }
        // Entries are signed fixed point with 15 fraction bits: 32768 gives 1.0 and -16384 gives
        // -0.5. Dividing as double keeps all 32 bits until the final rounding to float.
        for (int i = 0; i < 9; ++i)
            f.orientationMatrix[i] = float(double(int32_t(m.U32LE(33 + 4 * i))) / 32768.0);
    }
    return f;
}

// ---- AHRS sentences -------------------------------------------------------------------------

int32_t ScanAHRSField(const uint8_t* data, int length, int* pos, bool* empty) {
    // The end of the field is found first and *pos moved on, so the next call starts at the right
    // field even when the number is cut short or malformed. A NUL is not stepped over: further
    // calls stay on it and return 0.
    int start = *pos;
    int end = start;
    while (end < length && data[end] != ',' && data[end] != 0)
        ++end;
    if (empty)
        *empty = end == start;
    *pos = end < length && data[end] == ',' ? end + 1 : end;

    // The field as the fixed-size buffer would hold it.
    const int stop = start + std::min(end - start, kAHRSFieldCapacity);
    int i = start;
    while (i < stop && IsScanBlank(data[i]))
        ++i;
    bool negative = false;
    if (i < stop && (data[i] == '+' || data[i] == '-'))
        negative = data[i++] == '-';
    // 64 bits leave room for the clamp at INT_MAX + 1 and for one more digit after it. The clamp
    // is one above INT_MAX so that negation can still reach INT_MIN: "-3000000000" gives
    // -2147483648, while "3000000000" is lowered to 2147483647 at the end.
    int64_t value = 0;
    for (; i < stop && data[i] >= '0' && data[i] <= '9'; ++i) {
        value = value * 10 + (data[i] - '0');
        if (value > int64_t(INT_MAX) + 1) // saturated; the rest cannot bring it back
            value = int64_t(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return int32_t(value);
}

// The minimum of 7 bytes covers each fixed index read here, up to byte 6. Both tags start at byte
// 1; byte 0 is not examined.
AHRSSentence ParseAHRSSentence(const uint8_t* data, int length) {
    AHRSSentence s;
    if (!data || length < 7)
        return s;
    // Text ends at the received length or at a NUL, whichever comes first.
    auto textRemains = [&](int pos) { return pos < length && data[pos] != 0; };
    if (data[1] == 'R' && data[2] == 'P' && data[3] == 'Y' && data[4] == 'L') {
        int pos = 6; // byte 5 is a separator and is not read
        if (!textRemains(pos) || data[pos] == ',') {
            s.kind = AHRSSentenceKind::NoAttitude;
            return s;
        }
        // A sentence that ends early still counts as an attitude: the scanner returns 0 for each
        // field past the end.
        for (int32_t& field : s.fields)
            field = ScanAHRSField(data, length, &pos);
        // Each pass consumes at least one character, so the loop ends. A comma that closes the
        // text adds no extra field, but two commas in a row add a 0.
        while (s.extraCount < 8 && textRemains(pos))
            s.extra[s.extraCount++] = ScanAHRSField(data, length, &pos);
        s.kind = AHRSSentenceKind::Attitude;
    } else if (data[1] == 'P' && data[2] == 'T') {
        int pos = 4; // byte 3 is a separator and is not read
        for (int i = 0; i < 3; ++i)
            s.fields[i] = ScanAHRSField(data, length, &pos);
        s.kind = AHRSSentenceKind::Pressure;
    }
    return s;
}

// ---- AHRS status ----------------------------------------------------------------------------

AHRSStatusFields ParseAHRSStatus(const uint8_t* data, int length) {
    AHRSStatusFields f;
    if (!data || length < 2)
        return f;
    // Byte 0 is the message ID, hence the minus one: 4 bytes received give 3 fields. Bytes past
    // the known layout are ignored.
    f.fieldCount = std::min(length, kAHRSStatusLength) - 1;
    // The order of this table is the wire order of bytes 1 to 6; rearranging it would store values
    // in the wrong fields.
    uint8_t* const out[6] = {&f.firmwareVersion, &f.ackSequence,    &f.image,
                             &f.filterStatus,    &f.gpsCalibration, &f.selected1090Input};
    for (int i = 0; i < f.fieldCount; ++i)
        *out[i] = data[1 + i];
    return f;
}

// ---- GDL90 traffic and ownship reports -----------------------------------------------------

void ParseGDL90Report(const uint8_t* data, int length, GDL90Target& t) {
    const Received m{data, length};
    if (m.Has(1, 1))
        t.addressType = m[1] & 0x0F;
    if (m.Has(2, 3))
        std::memcpy(t.address, data + 2, 3);
    // Latitude and longitude are taken together or not at all, so a position never mixes old and
    // new halves.
    const bool position = m.Has(5, 6);
    if (position) {
        // A 24-bit signed angle where 2^23 stands for 180 degrees, converted to radians: 0x400000
        // is 90 degrees and 0xC00000 is -90.
        const double unit = 180.0 / 8388608.0 * kDegToRad;
        t.latitude = t.reportedLatitude = SignExtend(m.U24BE(5), 24) * unit;
        t.longitude = t.reportedLongitude = SignExtend(m.U24BE(8), 24) * unit;
        t.positionValid = true;
    }
    if (m.Has(11, 2)) {
        // The 12-bit code is byte 11 plus the high half of byte 12, in steps of 25 from -1000:
        // code 200 gives 4000. The all-ones code is stored as -5000, far below the lowest value a
        // real code can give.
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
        t.speedValid = true;
    }
    // The low half of byte 15 holds the top 4 of 12 signed bits; its high half belongs to the
    // speed. A raw 0xFFF is -1 and gives -64.
    if (m.Has(15, 2))
        t.verticalRate = SignExtend((unsigned(m[15] & 0x0F) << 8) | m[16], 12) * 64;
    // Byte 12 is needed as well because it holds the track type, which decides whether the angle
    // counts as valid.
    const bool track = m.Has(17, 1) && m.Has(12, 1);
    if (track) {
        // 256 steps make a full circle, so 64 is 90 degrees, stored in radians.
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

// ---- UAT basic and long reports ------------------------------------------------------------

void ParseUATStateVector(const uint8_t* data, int length, GDL90Target& t) {
    const Received m{data, length};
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
        // Latitude has 23 bits and ends in the upper 7 bits of byte 10; that byte's lowest bit is
        // the top bit of the 24-bit longitude. Both use the same step of 360 / 2^24 degrees.
        const uint32_t rawLat = (uint32_t(m[8]) << 15) | (uint32_t(m[9]) << 7) | (m[10] >> 1);
        const uint32_t rawLon = (uint32_t(m[10] & 1) << 23) | (uint32_t(m[11]) << 15) |
                                (uint32_t(m[12]) << 7) | (m[13] >> 1);
        double lat = rawLat * unit;
        if (rawLat & 0x400000) // 90 degrees and more stand for the southern hemisphere
            lat -= 180.0;
        double lon = rawLon * unit;
        // Longitude arrives as 0 to 360 degrees: raw 0xC00000 is 270 and becomes -90.
        if (lon > 180.0)
            lon -= 360.0;
        t.latitude = t.reportedLatitude = lat * kDegToRad;
        t.longitude = t.reportedLongitude = lon * kDegToRad;
        t.positionValid = true;
        t.altitudeType = m[13] & 1;
    }
    if (m.Has(14, 2)) {
        const unsigned code = (unsigned(m[14]) << 4) | (m[15] >> 4);
        // Code 0 is kept apart from the scale, which starts at code 1 for -1000; that is why the
        // offset is 1025 and not 1000.
        t.altitude = code == 0 ? -5000 : int32_t(code) * 25 - 1025;
        t.nic = m[15] & 0x0F;
    }
    // Records that this message supplied a speed. The target's own speedValid cannot tell, since
    // it may still be set from before the call.
    bool speedSet = false;
    if (m.Has(16, 1)) {
        const bool onGround = (m[16] & 0x80) != 0;
        t.airborne = !onGround;
        if (!onGround) {
            const int scale = (m[16] & 0x40) ? 4 : 1; // supersonic
            // The two components overlap in byte 17, and the eastward one also needs the top bit
            // of byte 19. A component that was not fully received is treated like code 0, no
            // value.
            const bool hasNorth = m.Has(16, 2), hasEast = m.Has(17, 3);
            const unsigned n = hasNorth ? ((unsigned(m[16] & 0x0F) << 6) | (m[17] >> 2)) : 0;
            const unsigned e =
                hasEast ? ((unsigned(m[17] & 1) << 9) | (unsigned(m[18]) << 1) | (m[19] >> 7)) : 0;
            if (n != 0 && e != 0) {
                // Codes are one above the magnitude, so 1 means zero speed. With n = 301, e = 401,
                // no sign bits and scale 1, the components are 300 and 400: speed 500, track about
                // 53 degrees clockwise from north.
                const float vn = float((int(n) - 1) * scale * ((m[16] & 0x10) ? -1 : 1));
                const float ve = float((int(e) - 1) * scale * ((m[17] & 0x02) ? -1 : 1));
                t.track = std::atan2(ve, vn);
                t.trackValid = true;
                t.speed = int32_t(std::sqrt(vn * vn + ve * ve));
                t.speedValid = true;
                speedSet = true;
            } else {
                t.speedValid = false;
            }
            if (m.Has(19, 2)) {
                // Nine bits, again one above the magnitude in steps of 64: 11 gives 640, or -640
                // with the sign bit set. Code 0 leaves the stored rate as it was.
                const unsigned v = (unsigned(m[19] & 0x1F) << 4) | (m[20] >> 4);
                if (v != 0) {
                    t.verticalRate = (int32_t(v) - 1) * 64 * ((m[19] & 0x20) ? -1 : 1);
                    t.verticalRateValid = true;
                }
            }
        } else {
            if (m.Has(18, 2)) {
                // On the ground these bits hold a 9-bit angle in place of the eastward velocity:
                // 128 is 90 degrees.
                const unsigned angle = (unsigned(m[18]) << 1) | (m[19] >> 7);
                t.track = float(angle * (360.0 / 512.0) * kDegToRad);
            }
            if (m.Has(16, 2)) {
                // The same ten bits that carry the northward component in flight hold the ground
                // speed here, stored as code minus one.
                const unsigned g = (unsigned(m[16] & 0x0F) << 6) | (m[17] >> 2);
                if (g != 0) {
                    t.speed = int32_t(g) - 1;
                    t.speedValid = true;
                    speedSet = true;
                }
            }
        }
    }
    // Reset here and filled in by ParseUATModeStatus, so for a long report that function must run
    // after this one or its category is lost.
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
    return ' ';
}

bool ParseUATModeStatus(const uint8_t* data, int length, GDL90Target& t) {
    const Received m{data, length};
    if (!m.Has(4, 1))
        return false;
    const unsigned payloadType = m[4] >> 3;
    if (payloadType != 1 && payloadType != 3) {
        std::memset(t.callsign, 0, sizeof t.callsign);
        t.callsignValid = false;
        return false;
    }
    // Unlike a payload type without a call sign, a message that is too short leaves the earlier
    // call sign in place.
    if (!m.Has(21, 6))
        return false;
    // Each 16-bit word packs three base-40 digits, weighted 1600, 40 and 1. The leading digit of
    // the first word is the emitter category, which leaves eight for the call sign. For example,
    // 2011 = 1 * 1600 + 10 * 40 + 11 gives category 1 and the letters A and B.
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
