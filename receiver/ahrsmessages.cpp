// The unit's own AHRS messages: the sentence and status parsers, the attitude and pressure
// sentences (ID 102) stored into the AHRS values under attitudeMutex, and the AHRS status (ID 107)
// into its single-value members.
#include "ahrsmessages.h"

#include "gdl90base.h"
#include "gdl90protocol.h"

#include <algorithm>
#include <climits>

namespace ahrs {

namespace {

bool IsScanBlank(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

int32_t ScanAHRSField(const uint8_t* data, int length, int* pos, bool* empty) {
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
        for (int32_t& field : s.fields)
            field = ScanAHRSField(data, length, &pos);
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

AHRSStatusFields ParseAHRSStatus(const uint8_t* data, int length) {
    AHRSStatusFields f;
    if (!data || length < 2)
        return f;
    f.fieldCount = std::min(length, gdl90::kAHRSStatusLength) - 1;
    uint8_t* const out[6] = {&f.firmwareVersion, &f.ackSequence,    &f.image,
                             &f.filterStatus,    &f.gpsCalibration, &f.selected1090Input};
    for (int i = 0; i < f.fieldCount; ++i)
        *out[i] = data[1 + i];
    return f;
}

} // namespace ahrs

void CGDL90Base::DecodeAHRSMessage(GDL90Message& msg) {
    const ahrs::AHRSSentence s = ahrs::ParseAHRSSentence(msg.data, msg.length);
    switch (s.kind) {
    case ahrs::AHRSSentenceKind::Ignored:
        return;
    case ahrs::AHRSSentenceKind::NoAttitude:
        emit AHRSAliveChanged(false);
        return;
    case ahrs::AHRSSentenceKind::Attitude: {
        const TimeMs now = Now();
        {
            QMutexLocker lock(&attitudeMutex);
            // Elements the sentence has no field for keep what an earlier sentence gave them.
            for (int i = 0; i < s.extraCount; ++i)
                ahrsExtra[i] = s.extra[i];
            roll = float(s.fields[0]) * 0.1f;
            pitch = float(s.fields[1]) * 0.1f;
            heading = float(s.fields[2]) * 0.1f;
            lateralAccel = float(s.fields[3]) * 0.1f;
            turnRate = float(s.fields[4]) * 0.1f;
            lastAttitudeTime = now;
        }
        emit AHRSNewData(this);
        return;
    }
    case ahrs::AHRSSentenceKind::Pressure: {
        {
            QMutexLocker lock(&attitudeMutex);
            pressure = float(s.fields[0]);
            temperature = float(s.fields[1]) * 0.01f;
            ptValue3 = float(s.fields[2]);
        }
        emit AHRSNewData(this);
        return;
    }
    }
}

void CGDL90Base::DecodeAHRSStatusMessage(GDL90Message& msg) {
    const ahrs::AHRSStatusFields f = ahrs::ParseAHRSStatus(msg.data, msg.length);
    // Fields beyond the received length keep their values. A status that carries the sequence
    // and image bytes is fresh device information: the command channel waits on the one and the
    // firmware upgrade on the other.
    if (f.fieldCount >= 1)
        firmwareVersion = f.firmwareVersion;
    if (f.fieldCount >= 2)
        ackSequence = f.ackSequence;
    if (f.fieldCount >= 3)
        bootMode = f.image != 0 ? 1 : 0;
    if (f.fieldCount >= 4)
        filterStatus = f.filterStatus;
    if (f.fieldCount >= 5)
        gpsCalibrationGood = f.gpsCalibration != 0;
    if (f.fieldCount >= 6)
        selected1090Input = f.selected1090Input;
    if (f.fieldCount >= 3)
        deviceInfoValid = true;
}
