// The AHRS singleton's slots that set the unit up: mounting orientation, fine alignment, sensor
// biases, EEPROM, 1090 input; each gives one command to the command channel (commands/), whose
// receipt says whether the unit took it, for the pages to show. Also the port opening the
// attitude page asks for.
#include "ahrsdata.h"

#include "commandchannel.h"
#include "gdl90base.h"
#include "globals.h"

#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <climits>
#include <cmath>

namespace {

// How the unit lies, from the axis its accelerometer sees gravity on.
enum Attitude { kZUp, kZDown, kYDown, kYUp, kXUp, kXDown, kNoAxis };

// Beyond this many raw counts an axis counts as carrying gravity.
constexpr int kGravityThreshold = 2001;

Attitude ClassifyAttitude(int x, int y, int z) {
    if (z >= kGravityThreshold)
        return kZUp;
    if (z <= -kGravityThreshold)
        return kZDown;
    if (y <= -kGravityThreshold)
        return kYDown;
    if (y >= kGravityThreshold)
        return kYUp;
    if (x >= kGravityThreshold)
        return kXUp;
    if (x <= -kGravityThreshold)
        return kXDown;
    return kNoAxis;
}

// The mounting matrix for each attitude and each of the four headings of the configuration
// page (0, -90, +90 and 180 degrees), row by row. Every attitude keeps its vertical-axis row
// across the four headings. Upside down, each matrix is the upright one of the same heading
// with its second and third columns negated.
constexpr float kOrientationMatrices[6][4][9] = {
    // Z up: upright
    {{1, 0, 0, 0, 1, 0, 0, 0, 1},
     {0, 1, 0, -1, 0, 0, 0, 0, 1},
     {0, -1, 0, 1, 0, 0, 0, 0, 1},
     {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
    // Z down: upside down
    {{1, 0, 0, 0, -1, 0, 0, 0, -1},
     {0, -1, 0, -1, 0, 0, 0, 0, -1},
     {0, 1, 0, 1, 0, 0, 0, 0, -1},
     {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
    // Y down: on its right side
    {{1, 0, 0, 0, 0, -1, 0, 1, 0},
     {0, 1, 0, 0, 0, -1, -1, 0, 0},
     {0, -1, 0, 0, 0, -1, 1, 0, 0},
     {-1, 0, 0, 0, 0, -1, 0, -1, 0}},
    // Y up: on its left side
    {{1, 0, 0, 0, 0, 1, 0, -1, 0},
     {0, 1, 0, 0, 0, 1, 1, 0, 0},
     {0, -1, 0, 0, 0, 1, -1, 0, 0},
     {-1, 0, 0, 0, 0, 1, 0, 1, 0}},
    // X up
    {{0, 0, 1, -1, 0, 0, 0, -1, 0},
     {0, 0, 1, 0, -1, 0, 1, 0, 0},
     {0, 0, 1, 0, 1, 0, -1, 0, 0},
     {0, 0, 1, 1, 0, 0, 0, 1, 0}},
    // X down
    {{0, 0, -1, -1, 0, 0, 0, 1, 0},
     {0, 0, -1, 0, -1, 0, -1, 0, 0},
     {0, 0, -1, 0, 1, 0, 1, 0, 0},
     {0, 0, -1, 1, 0, 0, 0, -1, 0}},
};

void LogMatrix(const float* m) {
    for (int row = 0; row < 3; ++row)
        qDebug("%f\t%f\t%f", double(m[3 * row]), double(m[3 * row + 1]), double(m[3 * row + 2]));
}

// Cosine and sine of an angle in degrees: the radians rounded to float, the functions taken in
// double and rounded to float, as the unit's own arithmetic does.
void CosSin(float degrees, float& c, float& s) {
    const float radians = float(double(degrees) * 0.017453292519943295);
    c = float(std::cos(double(radians)));
    s = float(std::sin(double(radians)));
}

void SendOneWord(AHRSData* ahrs, CommandKind kind, unsigned int cmd, qint32 value,
                 const CommandTarget& target = {}) {
    ahrs->GiveCommand(kind, cmd, &value, 1, target);
}

} // namespace

bool AHRSData::SendCommand(unsigned int cmd, qint32* data, unsigned int count, int retries) {
    // The window's thread never waits for the unit: its commands queue on the sender thread.
    // Any other thread (the upgrade's) keeps the blocking call.
    if (QThread::currentThread() == thread())
        return QueueCommand(this, cmd, data, count, retries);
    return ::SendCommand(this, cmd, data, count, retries);
}

void AHRSData::commandThreadFinished(CommandSenderThread* thread) {
    DisposeCommandThread(thread);
}

bool AHRSData::GiveCommand(CommandKind kind, unsigned int cmd, qint32* data, unsigned int count,
                           const CommandTarget& target) {
    if (QThread::currentThread() != thread())
        return ::SendCommand(this, cmd, data, count, kUserCommandRetries);
    quint32 token = 0;
    const bool result = QueueCommand(this, cmd, data, count, kUserCommandRetries, &token);
    if (token != 0) {
        commandBook.Given(token, kind, target);
        failureTimer.stop();
    }
    // Also when the channel refused it: the alignment asked for may have changed.
    emit commandOutcomeChanged();
    return result;
}

void AHRSData::CommandAnswered(const CommandReceipt& receipt) {
    const bool acknowledged = receipt.outcome == CommandOutcome::Acknowledged;
    const bool shown = receipt.outcome == CommandOutcome::Unanswered;
    if (!commandBook.Answered(receipt.token, acknowledged, shown, CommandNow()))
        return;
    if (shown) {
        qDebug("%s", qPrintable(commandBook.Failure()));
        failureTimer.start(int(qMax<qint64>(0, commandBook.FailureDeadline() - CommandNow())));
    }
    emit commandOutcomeChanged();
    if (receipt.outcome != CommandOutcome::Withdrawn)
        emit commandAnswered(CommandKindName(commandBook.LastKind()), acknowledged);
}

void AHRSData::expireCommandFailure() {
    if (commandBook.Expire(CommandNow())) {
        emit commandOutcomeChanged();
        return;
    }
    // Early (a clock of its own, or the timer's own rounding): look again at the deadline.
    const qint64 deadline = commandBook.FailureDeadline();
    if (deadline >= 0)
        failureTimer.start(int(qMax<qint64>(1, deadline - CommandNow())));
}

void AHRSData::SetCommandClock(std::function<qint64()> clock) {
    commandClock = std::move(clock);
}

qint64 AHRSData::CommandNow() const {
    return commandClock ? commandClock() : commandTime.elapsed();
}

QVariantMap AHRSData::waitingCommands() const {
    QVariantMap waiting;
    for (int k = 0; k < kCommandKindCount; ++k) {
        const auto kind = CommandKind(k);
        if (const int n = commandBook.Waiting(kind))
            waiting.insert(CommandKindName(kind), n);
    }
    return waiting;
}

bool AHRSData::adjustmentUnconfirmed() const {
    if (commandBook.Waiting(CommandKind::Alignment) ||
        commandBook.Waiting(CommandKind::SaveSettings))
        return false;
    return commandBook.AcknowledgedRoll() != adjustmentRoll ||
           commandBook.AcknowledgedPitch() != adjustmentPitch;
}

void AHRSData::ConvertMatrixToData(float* matrix, int* data, int count) {
    for (int i = 0; i < count; ++i) {
        // A matrix entry is within +-1; anything the unit might report beyond an int's range
        // (or not a number) is clamped rather than converted with undefined results.
        const float scaled = std::trunc(matrix[i] * 32768.0f);
        if (!(scaled == scaled))
            data[i] = 0;
        else if (scaled >= 2147483648.0f)
            data[i] = INT_MAX;
        else if (scaled < -2147483648.0f)
            data[i] = INT_MIN;
        else
            data[i] = int(scaled);
    }
}

void AHRSData::sendOrientationMatrix(float* matrix, bool flag) {
    sendOrientationMatrix(matrix, flag, CommandTarget{});
}

void AHRSData::sendOrientationMatrix(float* matrix, bool flag, const CommandTarget& target) {
    qint32 data[10];
    ConvertMatrixToData(matrix, data, 9);
    data[9] = flag ? 1 : 0;
    GiveCommand(flag ? CommandKind::Orientation : CommandKind::Alignment, kCmdOrientationMatrix,
                data, 10, target);
}

void AHRSData::setOrientation(int orientation) {
    if (pGDL) {
        const Attitude attitude =
            ClassifyAttitude(pGDL->accel[0].load(), pGDL->accel[1].load(), pGDL->accel[2].load());
        if (attitude == kYDown)
            qDebug("Right side up");
        else if (attitude == kYUp)
            qDebug("Left side up");
        if (attitude != kNoAxis && orientation >= 0 && orientation <= 3) {
            float matrix[9];
            std::copy(kOrientationMatrices[attitude][orientation],
                      kOrientationMatrices[attitude][orientation] + 9, matrix);
            CommandTarget target;
            target.orientation = orientation;
            sendOrientationMatrix(matrix, true, target);
        }
    }
    // The next fine alignment starts from the matrix the unit reports.
    alignmentMatrixValid = false;
}

void AHRSData::adjustAngle(float roll, float pitch) {
    qDebug("Adjust %f %f", double(roll), double(pitch));
    adjustmentPitch += pitch;
    adjustmentRoll += roll;
    emit adjustmentRollChanged();
    emit adjustmentPitchChanged();

    if (!alignmentMatrixValid) {
        for (int i = 0; i < 9; ++i)
            alignmentMatrix[i] = pGDL ? pGDL->orientationMatrix[i].load() : 0.0f;
    }
    float* m = alignmentMatrix;
    LogMatrix(m);

    // M x Ry(pitch): each row (a, b, d) becomes (a c - s d, b, a s + d c).
    float c, s;
    CosSin(pitch, c, s);
    for (int row = 0; row < 3; ++row) {
        float* r = m + 3 * row;
        const float a = r[0], d = r[2];
        r[0] = a * c - s * d;
        r[2] = a * s + d * c;
    }
    LogMatrix(m);

    // Then x Rx(roll): each row (a, b, d) becomes (a, b c - s d, b s + d c).
    CosSin(roll, c, s);
    for (int row = 0; row < 3; ++row) {
        float* r = m + 3 * row;
        const float b = r[1], d = r[2];
        r[1] = b * c - s * d;
        r[2] = b * s + d * c;
    }
    LogMatrix(m);

    alignmentMatrixValid = true;
    // The matrix replaces the unit's own: once taken, the unit holds every step asked for so far.
    CommandTarget target;
    target.setsAlignment = true;
    target.roll = adjustmentRoll;
    target.pitch = adjustmentPitch;
    sendOrientationMatrix(m, false, target);
}

void AHRSData::zeroAngle() {
    if (!pGDL)
        return;
    float roll, pitch;
    {
        QMutexLocker lock(&pGDL->attitudeMutex);
        roll = pGDL->roll;
        pitch = pGDL->pitch;
    }
    adjustAngle(roll, pitch);
}

void AHRSData::resetEEPROM() {
    qDebug("Reset eeprom");
    SendOneWord(this, CommandKind::ResetSettings, kCmdResetEEPROM, 0);
}

void AHRSData::saveEEPROM() {
    qDebug("Save eeprom");
    // What the unit stores now is the new baseline of the fine alignment.
    adjustmentRoll = 0;
    adjustmentPitch = 0;
    emit adjustmentRollChanged();
    emit adjustmentPitchChanged();
    // Once stored, what the unit holds is the new zero of the alignment it reports.
    CommandTarget target;
    target.setsAlignment = true;
    SendOneWord(this, CommandKind::SaveSettings, kCmdSaveEEPROM, 0, target);
}

void AHRSData::setAccelXBias(int accel) {
    SendOneWord(this, CommandKind::AccelXBias, kCmdAccelXBias, accel);
}
void AHRSData::setAccelYBias(int accel) {
    SendOneWord(this, CommandKind::AccelYBias, kCmdAccelYBias, accel);
}
void AHRSData::setAccelZBias(int accel) {
    SendOneWord(this, CommandKind::AccelZBias, kCmdAccelZBias, accel);
}
void AHRSData::setGyroXBias(int gyro) {
    SendOneWord(this, CommandKind::GyroXBias, kCmdGyroXBias, gyro);
}
void AHRSData::setGyroYBias(int gyro) {
    SendOneWord(this, CommandKind::GyroYBias, kCmdGyroYBias, gyro);
}
void AHRSData::setGyroZBias(int gyro) {
    SendOneWord(this, CommandKind::GyroZBias, kCmdGyroZBias, gyro);
}

// The property's value follows only what the unit reports in its AHRS status.
void AHRSData::setSelected1090Input(int command) {
    SendOneWord(this, CommandKind::Input1090, kCmdSelect1090Input, command);
}

void AHRSData::openPort() {
    if (pGDL)
        pGDL->OpenPort();
}
