// The simulated receiver unit: its state, the schedule of the messages it sends, the fault
// injection on its way out, and the commands that come back to it, applied and acknowledged.
#pragma once

#include "commandframe.h"
#include "groundstation.h"
#include "scenario.h"
#include "simflash.h"
#include "simmessages.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace sim {

struct SimConfig {
    Scenario scenario = Scenario::Turn;
    double attitudeRateHz = 10;
    double dropShare = 0;       // share of frames whose datagram is not sent
    bool split = false;         // cut every datagram in two at a pseudo-random position
    double corruptCrcShare = 0; // share of frames sent with a wrong CRC
    quint32 seed = 0;           // seeds the fault injection
    int ignoreEvery = 0;        // ignore every n-th well-formed command frame; 0 ignores none
    qint64 ackDelayMs = 0;      // acknowledge accepted commands this much later
    bool neverAck = false;      // accept no command at all
    double esRate = 0;          // es1090: squitters per second; 0 keeps the standard's rates
    double duplicateShare = 0;  // share of frames whose datagram is sent twice
    double reorderShare = 0;    // share of frames held back and sent after the next one
    double uatRate = 0;         // traffic scenarios: reports per second; 0 keeps one per target
    double uplinkRate = 0;      // uplinks per second; 0 keeps the ground station's four

    // States held for as long as the unit runs, so that each can be looked at.
    bool holdAttitude = false;        // the attitude below instead of the scenario's, no turn
    double heldRollDeg = 0;           // right wing down positive
    double heldPitchDeg = 0;          // nose up positive
    double heldHeadingDeg = 0;        // 0 to below 360
    int heldFilterStatus = -1;        // 0 to 254 replaces the filter status; -1 keeps it
    bool noGpsFix = false;            // GPS fix '0' in the unit status
    bool noHdop = false;              // unit status in its short layout: no HDOP, no sensor block
    bool bootImage = false;           // the unit runs its boot image
    bool noAttitudeSentences = false; // no attitude sentence at all (pressure ones still go)
    // The boot image and the flash.
    bool startInBoot = false; // run the boot image from the start (no valid application)
    bool refuseBoot = false;  // complete boot switches leave the unit in its application
    int stallAfterWrites = 0; // after the n-th flash write, acknowledge nothing; 0 never
    qint64 stallMs = 5000;    // how long such a stall lasts; 0 for ever
    int loseWriteAck = 0;     // the n-th flash write is carried out, its acknowledgement lost
};

constexpr std::array<int32_t, 9> kDefaultOrientationMatrix{kMatrixOne, 0, 0, 0,         kMatrixOne,
                                                           0,          0, 0, kMatrixOne};

// What the unit keeps between messages; commands from the host change it.
struct UnitState {
    uint32_t messageCounter = 0; // messages emitted so far, all kinds, 24 bits
    uint8_t firmwareVersion = 12;
    uint8_t ackSequence = 0;  // sequence number of the last accepted command
    uint8_t imageRunning = 1; // 0 boot image, 1 application
    uint8_t filterStatus = 2;
    uint8_t gpsCalibrationGood = 1;
    uint8_t selected1090Input = 0;
    char gpsFix = '2';
    uint16_t hdopTimes10 = 9;
    std::array<int32_t, 9> orientationMatrix = kDefaultOrientationMatrix; // row by row
    int32_t orientationFlag = 0; // tenth word of the last orientation command
    std::array<int16_t, 3> accelBias{};
    std::array<int16_t, 3> gyroBias{};
};

struct SimStats {
    quint64 messages = 0;  // messages emitted, dropped and corrupted ones included
    quint64 datagrams = 0; // datagrams handed to the sink
    quint64 droppedFrames = 0;
    quint64 corruptedFrames = 0;
    quint64 commandsAccepted = 0; // retries included
    quint64 commandsRejected = 0; // bad frames, unknown IDs, wrong argument counts
    quint64 commandsIgnored = 0;  // dropped by --ignore-every or --never-ack
    quint64 duplicatedFrames = 0;
    quint64 reorderedFrames = 0;
};

class SimUnit : public QObject {
    Q_OBJECT
public:
    using DatagramSink = std::function<void(const QByteArray&)>;
    using UtcClock = std::function<QDateTime()>;

    // Raw sensor scale: counts for 1 g and for 1 degree per second.
    static constexpr double kAccelCountsPerG = 4096;
    static constexpr double kGyroCountsPerDegS = 131;

    explicit SimUnit(const SimConfig& config, QObject* parent = nullptr);

    void setDatagramSink(DatagramSink sink) { sink_ = std::move(sink); }
    // Told of each message whose frame is dropped or sent with a wrong CRC, with the unit's
    // message count including that message (the next status message carries at least this).
    using FaultSink = std::function<void(bool dropped, uint32_t count)>;
    void setFaultSink(FaultSink sink) { faultSink_ = std::move(sink); }
    // The unit's GPS time; the system clock by default.
    void setUtcClock(UtcClock clock) { utcClock_ = std::move(clock); }

    UnitState& state() { return state_; }
    const UnitState& state() const { return state_; }
    const SimStats& stats() const { return stats_; }
    const SimFlash& flash() const { return flash_; }

    // Sends every message due at nowMs (any monotonic milliseconds): delayed acknowledgements
    // first, then the streams. The first call starts the schedule: each stream's first message
    // is due one period after it. Slots missed by a late call are caught up in time order, unless
    // a stream is more than a second behind, in which case it skips to its latest slot.
    void tick(qint64 nowMs);

    // Every datagram that reaches the unit's socket comes through here, at the time of the last
    // tick: it must be one command frame. A bad frame is logged and ignored; an accepted command
    // is applied and acknowledged with an AHRS status message carrying its sequence number.
    void handleIncoming(const QByteArray& datagram, const QHostAddress& sender, quint16 port);

    // The unit starts again: its message counter from 0, its schedule and its scripted flight
    // from the next tick, with no command remembered or waiting for its acknowledgement. Its
    // orientation, biases, 1090 input and flash stay, as if stored; it comes back in its boot
    // image unless the flash holds a whole application.
    void restart();

private:
    // Sends a frame's datagram, cut in two with --split.
    void sendFrameDatagram(const QByteArray& datagram);
    QByteArray heldBack_; // a frame held back to go after the next one
    enum class Kind {
        Heartbeat,
        Ownship,
        UnitStatus,
        AhrsStatus,
        Pressure,
        Attitude,
        Traffic,
        Es1090,
        Uplink,
        Count
    };

    struct Stream {
        bool active = true;
        double periodMs = 1000;
        qint64 slot = 1; // index of the next slot; slot n is due at n·periodMs
        // A slot beyond the range of qint64 (a vanishingly small rate) is never due.
        qint64 dueMs() const {
            const double due = static_cast<double>(slot) * periodMs;
            return due < 9.2e18 ? static_cast<qint64>(std::llround(due))
                                : std::numeric_limits<qint64>::max();
        }
    };

    struct PendingAck {
        qint64 dueMs;
        uint8_t sequence;
    };

    void sendDue(Kind kind, qint64 slot, qint64 elapsedMs, const QDateTime& utc);
    // The scenario's flight with the held attitude, if any, in its place.
    FlightState flightAt(qint64 elapsedMs) const;
    void applyHeldStates();
    void sendTraffic(qint64 slot, qint64 elapsedMs);
    void sendAhrsStatus();
    void sendUplink(qint64 slot, qint64 elapsedMs, const QDateTime& utc);
    void sendMessage(const Bytes& message);
    void sendDatagram(const QByteArray& datagram);
    double nextUniform();
    // Applies an accepted command and says what it did.
    std::string applyCommand(const CommandRecord& command);
    void acknowledge(uint8_t sequence);
    // Why the boot image or the flash refuses a command, or an empty string.
    std::string flashRefusal(const CommandRecord& command) const;
    std::string applyBootOrFlash(const CommandRecord& command);

    SimConfig config_;
    UnitState state_;
    SimStats stats_;
    DatagramSink sink_;
    FaultSink faultSink_;
    UtcClock utcClock_;
    std::mt19937 random_;
    bool started_ = false;
    qint64 originMs_ = 0;
    qint64 nowMs_ = 0; // time of the last tick
    std::array<Stream, static_cast<std::size_t>(Kind::Count)> streams_;
    uint16_t uatReportsSinceHeartbeat_ = 0;
    GroundStation groundStation_;
    uint8_t uplinksSinceHeartbeat_ = 0;
    quint64 wellFormedCommands_ = 0;
    std::optional<uint8_t> lastAcceptedSequence_;
    std::deque<PendingAck> pendingAcks_;
    SimFlash flash_;
    int bootSwitchStep_ = 0; // steps of 2, 14, 15, 14 taken so far
    qint64 bootSwitchStepMs_ = 0;
    int flashWrites_ = 0; // flash writes carried out, retries not counted
    bool stalled_ = false;
    qint64 stallEndMs_ = 0;
};

} // namespace sim
