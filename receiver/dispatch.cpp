// Routing of every de-framed message by its ID with the two running counters, the ownship
// report and its accessors, the uplink hand-over and the unit's status message.
#include "decoders.h"
#include "gdl90base.h"

#include <algorithm>

void CGDL90Base::DecodeMessage(GDL90Message& msg) {
    lastMessageTime = Now();
    const int id = msg.length >= 1 ? msg.data[0] : -1;
    if (id >= 0)
        ++messagesById[id];
    switch (id) {
    case gdl90::Uplink:
        DecodeUplinkReport(msg);
        break;
    case gdl90::OwnshipReport:
        DecodeOwnship(msg);
        break;
    case gdl90::TrafficReport:
        // Once UAT reports arrive they feed the table alone, so no target has two sources.
        if (!uatReportsSeen) {
            auto* t = new GDL90Target;
            DecodeTrafficReport(msg, *t);
            UpdateTarget(t);
        }
        break;
    case gdl90::UATBasicReport: {
        uatReportsSeen = true;
        auto* t = new GDL90Target;
        DecodeShortTrafficReport(msg, *t);
        UpdateTarget(t);
        break;
    }
    case gdl90::UATLongReport: {
        uatReportsSeen = true;
        auto* t = new GDL90Target;
        DecodeLongTrafficReport(msg, *t);
        UpdateTarget(t);
        break;
    }
    case gdl90::UnitStatus:
        DecodeStatusMessage(msg);
        unitStatusSeen = true; // after the decoded values, for readers on other threads
        break;
    case gdl90::AHRSMessage:
        DecodeAHRSMessage(msg);
        break;
    case gdl90::ES1090Message:
        Decode1090Message(msg);
        break;
    case gdl90::AHRSStatus:
        DecodeAHRSStatusMessage(msg);
        break;
    default: // heartbeat, initialization, height above terrain, geometric altitude, ...
        break;
    }
    ++messageSequence;
    ++messageCount;
}

// The heartbeat is counted by DecodeMessage and carries nothing this system uses.
void CGDL90Base::DecodeHeartbeat(GDL90Message&) {}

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
    const StatusFields f = ParseStatusMessage(msg.data, msg.length);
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
        } else {
            lostBalance += missing;
            const uint32_t counted = uint32_t(std::max<int64_t>(lostBalance, 0));
            lostMessages += counted - countedLost; // modulo 2^32: may take some back
            countedLost = counted;
        }
        firstUpdate = true;
        messageSequence = f.counter;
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
