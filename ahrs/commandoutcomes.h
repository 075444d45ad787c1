// The bookkeeping behind what the pages show of their commands: which kinds of command wait for
// the unit, the line that says a command went unanswered (until the next command or for 5 s),
// and what the unit acknowledged of the fine alignment and the mounting orientation. Free of
// clocks and threads: the caller gives the time.
#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// The kinds of command the pages give, each shown on the control that gives it.
enum class CommandKind {
    Orientation,   // command 3 from setOrientation
    Alignment,     // command 3 from adjustAngle and zeroAngle
    SaveSettings,  // command 8
    ResetSettings, // command 4
    Input1090,     // command 16
    AccelXBias,
    AccelYBias,
    AccelZBias,
    GyroXBias,
    GyroYBias,
    GyroZBias,
};
constexpr int kCommandKindCount = int(CommandKind::GyroZBias) + 1;

// The name under which QML finds a kind among the waiting commands ("orientation", "input1090"...).
QString CommandKindName(CommandKind kind);
// The line a page shows when every attempt of a command of this kind went unanswered.
QString CommandFailureText(CommandKind kind);

// What a command asked the unit to take, kept until the unit answers.
struct CommandTarget {
    // The fine alignment the unit holds once it takes the command: the sums of the steps (an
    // orientation matrix replaces the unit's whole matrix, so the latest one taken decides).
    bool setsAlignment = false;
    float roll = 0;
    float pitch = 0;
    // The mounting orientation (0 to 3), or -1.
    int orientation = -1;
};

class CommandOutcomeBook {
public:
    static constexpr qint64 kFailureShownMs = 5000;

    // A command was taken by the channel: its kind waits, and any failure line goes.
    void Given(quint32 token, CommandKind kind, const CommandTarget& target = {});
    // The channel's receipt for token; false when the token is not one of this book's.
    // acknowledged: the unit took it; otherwise unanswered, or withdrawn when shown is false
    // (the channel closed: nothing to tell the pilot).
    bool Answered(quint32 token, bool acknowledged, bool showFailure, qint64 nowMs);
    // Clears the failure line once it has been shown for 5 s; true when it cleared.
    bool Expire(qint64 nowMs);
    // When Expire next has something to do (ms on the caller's clock), or -1.
    qint64 FailureDeadline() const {
        return failure.isEmpty() ? -1 : failureSince + kFailureShownMs;
    }

    int Waiting(CommandKind kind) const;
    bool AnyWaiting() const { return !pending.empty(); }
    const QString& Failure() const { return failure; }
    // The kind of the last command answered, and whether the unit took it.
    CommandKind LastKind() const { return lastKind; }
    bool LastAcknowledged() const { return lastAcknowledged; }

    // What the unit acknowledged: the alignment sums, the mounting orientation (-1 none yet).
    float AcknowledgedRoll() const { return acknowledgedRoll; }
    float AcknowledgedPitch() const { return acknowledgedPitch; }
    int AcknowledgedOrientation() const { return acknowledgedOrientation; }

private:
    struct Pending {
        quint32 token;
        CommandKind kind;
        CommandTarget target;
    };
    std::vector<Pending> pending;
    QString failure;
    qint64 failureSince = 0;
    CommandKind lastKind = CommandKind::Orientation;
    bool lastAcknowledged = true;
    float acknowledgedRoll = 0;
    float acknowledgedPitch = 0;
    int acknowledgedOrientation = -1;
};
