// The unit's own AHRS messages: attitude and pressure sentences (ID 102) into the AHRS values
// under attitudeMutex, and the AHRS status (ID 107) into its single-value members.
#include "decoders.h"
#include "gdl90base.h"

void CGDL90Base::DecodeAHRSMessage(GDL90Message& msg) {
    const AHRSSentence s = ParseAHRSSentence(msg.data, msg.length);
    switch (s.kind) {
    case AHRSSentenceKind::Ignored:
        return;
    case AHRSSentenceKind::NoAttitude:
        emit AHRSAliveChanged(false);
        return;
    case AHRSSentenceKind::Attitude: {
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
    case AHRSSentenceKind::Pressure: {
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
    const AHRSStatusFields f = ParseAHRSStatus(msg.data, msg.length);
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
