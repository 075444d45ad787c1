// The commands' outcome bookkeeping: waiting kinds, the failure line and its 5 s, and what the
// unit acknowledged.
#include "commandoutcomes.h"

#include <algorithm>

// Turns command kinds into QML names and failure lines, and keeps a list of the commands that
// still wait for a receipt. Given adds an entry under its token, Answered finds and removes that
// entry and records the result, and Waiting counts what is left of a kind. Answered sets the
// failure line; Given or Expire clears it. Answered and Expire must be given times from the same
// clock, since their difference decides when the line goes.
QString CommandKindName(CommandKind kind) {
    switch (kind) {
    case CommandKind::Orientation:
        return QStringLiteral("orientation");
    case CommandKind::Alignment:
        return QStringLiteral("alignment");
    case CommandKind::SaveSettings:
        return QStringLiteral("save");
    case CommandKind::ResetSettings:
        return QStringLiteral("reset");
    case CommandKind::Input1090:
        return QStringLiteral("input1090");
    case CommandKind::AccelXBias:
        return QStringLiteral("accelXBias");
    case CommandKind::AccelYBias:
        return QStringLiteral("accelYBias");
    case CommandKind::AccelZBias:
        return QStringLiteral("accelZBias");
    case CommandKind::GyroXBias:
        return QStringLiteral("gyroXBias");
    case CommandKind::GyroYBias:
        return QStringLiteral("gyroYBias");
    case CommandKind::GyroZBias:
        return QStringLiteral("gyroZBias");
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // when a new kind lacks its case.
    return QString();
}

QString CommandFailureText(CommandKind kind) {
    switch (kind) {
    case CommandKind::Orientation:
        return QStringLiteral("The unit did not confirm the new orientation");
    case CommandKind::Alignment:
        return QStringLiteral("The unit did not confirm the alignment step");
    case CommandKind::SaveSettings:
        return QStringLiteral("The unit did not confirm saving its settings");
    case CommandKind::ResetSettings:
        return QStringLiteral("The unit did not confirm resetting its settings");
    case CommandKind::Input1090:
        return QStringLiteral("The unit did not confirm the change of 1090 input");
    case CommandKind::AccelXBias:
        return QStringLiteral("The unit did not confirm the new x bias");
    case CommandKind::AccelYBias:
        return QStringLiteral("The unit did not confirm the new y bias");
    case CommandKind::AccelZBias:
        return QStringLiteral("The unit did not confirm the new z bias");
    case CommandKind::GyroXBias:
        return QStringLiteral("The unit did not confirm the new gx bias");
    case CommandKind::GyroYBias:
        return QStringLiteral("The unit did not confirm the new gy bias");
    case CommandKind::GyroZBias:
        return QStringLiteral("The unit did not confirm the new gz bias");
    }
    return QString();
}

void CommandOutcomeBook::Given(quint32 token, CommandKind kind, const CommandTarget& target) {
    pending.push_back(Pending{token, kind, target});
    failure.clear();
}

bool CommandOutcomeBook::Answered(quint32 token, bool acknowledged, bool showFailure,
                                  qint64 nowMs) {
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [token](const Pending& p) { return p.token == token; });
    // An unknown token, or one already answered, changes nothing, not even the last kind.
    if (it == pending.end())
        return false;
    // Copied first, because erase invalidates the iterator.
    const Pending done = *it;
    pending.erase(it);
    lastKind = done.kind;
    lastAcknowledged = acknowledged;
    if (acknowledged) {
        // saveEEPROM sets this flag and leaves the angles at 0, so its acknowledgement zeroes both
        // values.
        if (done.target.setsAlignment) {
            acknowledgedRoll = done.target.roll;
            acknowledgedPitch = done.target.pitch;
        }
        // 0 is a real orientation; only the default -1 leaves the stored one alone.
        if (done.target.orientation >= 0)
            acknowledgedOrientation = done.target.orientation;
    } else if (showFailure) {
        // A newer failure replaces the line and restarts its time.
        failure = CommandFailureText(done.kind);
        failureSince = nowMs;
    }
    return true;
}

bool CommandOutcomeBook::Expire(qint64 nowMs) {
    // A line set at 12000 stays at 16999 (4999 ms) and goes at 17000, the value FailureDeadline
    // gives.
    if (failure.isEmpty() || nowMs - failureSince < kFailureShownMs)
        return false;
    failure.clear();
    return true;
}

// Counted afresh from the list, so there is no separate tally to keep in step.
int CommandOutcomeBook::Waiting(CommandKind kind) const {
    return int(std::count_if(pending.begin(), pending.end(),
                             [kind](const Pending& p) { return p.kind == kind; }));
}
