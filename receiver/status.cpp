// The unit's status message read field by field, the CGDL90Base member that stores it with the
// lost-message count, and the ownship report with its accessors.
#include "status.h"

#include "fieldreader.h"
#include "gdl90base.h"
#include "gdl90protocol.h"

namespace status {

StatusFields ParseStatusMessage(const uint8_t* data, int length) {
    StatusFields f;
    const gdl90::Received m{data, length};
    if (m.Has(1, 1)) {
        f.hasRevision = true;
        f.revision = m[1];
    }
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
    if (f.hasExtRevision && f.extRevision >= 7 && m.Has(21, gdl90::kUnitStatusLength - 21)) {
        f.hasSensors = true;
        for (int i = 0; i < 3; ++i) {
            f.accel[i] = m.I16LE(21 + 2 * i);
            f.gyro[i] = m.I16LE(27 + 2 * i);
            f.accelBias[i] = m.I16LE(69 + 2 * i);
            f.gyroBias[i] = m.I16LE(75 + 2 * i);
        }
        for (int i = 0; i < 9; ++i)
            f.orientationMatrix[i] = float(double(int32_t(m.U32LE(33 + 4 * i))) / 32768.0);
    }
    return f;
}

} // namespace status

void CGDL90Base::DecodeOwnship(GDL90Message& msg) {
    QMutexLocker lock(&ownshipMutex);
    DecodeTrafficReport(msg, ownship);
    ++ownshipUpdateCount;
}

namespace {
// A status message that finds more messages than its unit sent since the one before: up to
// this many are messages held back behind that one; more, a unit that restarted its counter.
constexpr int64_t kMaxHeldBackMessages = 64;
} // namespace

void CGDL90Base::DecodeStatusMessage(GDL90Message& msg) {
    const status::StatusFields f = status::ParseStatusMessage(msg.data, msg.length);
    if (f.hasRevision)
        statusRevision = f.revision;
    if (f.hasFixState)
        gpsFixState = f.fixState;
    if (f.hasCounter) {
        // Another unit has a counter of its own: the count starts afresh with it.
        const uint32_t changes = sourceChanges.load();
        if (changes != countedSourceChanges) {
            countedSourceChanges = changes;
            firstUpdate = false;
        }
        // DecodeMessage adds one after this message too, so the next status message compares
        // the unit's counter with what actually arrived in between. More than the unit sent
        // is a message held back behind the last status message (counted lost then); far
        // more, a unit that restarted its counter, and the count starts afresh.
        const int64_t missing = int64_t(f.counter) - int64_t(messageSequence);
        if (!firstUpdate || missing < -kMaxHeldBackMessages) {
            lostBalance = 0;
            countedLost = 0;
            counters.lostCountFrom = f.counter;
        } else {
            lostBalance += missing;
            const uint32_t counted = uint32_t(std::max<int64_t>(lostBalance, 0));
            lostMessages += counted - countedLost; // modulo 2^32: may take some back
            countedLost = counted;
        }
        firstUpdate = true;
        messageSequence = f.counter;
        counters.lostCountTo = f.counter;
    }
    {
        QMutexLocker lock(&gpsTimeMutex);
        if (gpsFixState == 0) {
            utcHour = 255;
            utcMinute = 0;
        } else if (f.hasUtc) {
            utcHour = f.utcHour;
            utcMinute = f.utcMinute;
        }
    }
    if (!f.hasRevision)
        return;
    auto clearExtendedFlags = [this] {
        statusExtRevisionValid = false;
        QMutexLocker lock(&sensorMutex);
        statusWord14Valid = false;
        hdopValid = false;
    };
    if (f.revision < 3) {
        clearExtendedFlags();
        return;
    }
    if (f.hasWord9)
        statusWord9 = f.word9;
    if (f.revision < 45) {
        clearExtendedFlags();
        return;
    }
    // From here on a field that the revision announces but the message is too short to hold
    // is not stored, and its flag says so.
    statusExtRevisionValid = f.hasExtRevision;
    if (f.hasExtRevision)
        statusExtRevision = f.extRevision;
    QMutexLocker lock(&sensorMutex);
    if (f.hasHdop)
        hdopTimes10 = f.hdopTimes10;
    hdopValid = f.hasHdop;
    if (f.hasWord14)
        statusWord14 = f.word14;
    statusWord14Valid = f.hasWord14;
    if (f.hasLong16)
        statusLong16 = f.long16;
    statusLong16Valid = f.hasLong16;
    if (f.hasByte20)
        statusByte20 = f.byte20;
    statusByte20Valid = f.hasByte20;
    if (f.hasSensors) {
        for (int i = 0; i < 3; ++i) {
            accel[i] = f.accel[i];
            gyro[i] = f.gyro[i];
            accelBias[i] = f.accelBias[i];
            gyroBias[i] = f.gyroBias[i];
        }
        for (int i = 0; i < 9; ++i)
            orientationMatrix[i] = f.orientationMatrix[i];
        sensorDataValid = true;
    }
}

bool CGDL90Base::GetOwnship(GDL90Target& out, unsigned long* lastCount) {
    QMutexLocker lock(&ownshipMutex);
    if (!lastCount) {
        out = ownship;
        return false;
    }
    if (*lastCount == ownshipUpdateCount)
        return false;
    out = ownship;
    *lastCount = (unsigned long)ownshipUpdateCount;
    return true;
}

int CGDL90Base::GetOwnshipAltitudeCorrection() {
    QMutexLocker lock(&ownshipMutex);
    return ownshipAltitudeCorrection;
}
