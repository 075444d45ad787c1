// The simulated unit's schedule, the filling of each message from the flight state and the unit's
// state, the fault injection between the framer and the socket, and the command handling: the
// command table, the effect of each command and its acknowledgement.
#include "simunit.h"
#include "gdl90protocol.h"

#include "cobs.h"
#include "es1090.h"
#include "flightpaths.h"
#include "gdl90frame.h"
#include "traffic.h"

#include <QTime>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using gdl90::kDegToRad;

namespace sim {

namespace {

// A stream further behind than this skips its missed slots instead of sending them in a burst.
constexpr qint64 kMaxLagMs = 1000;

// Scales a reading to counts, rounded to the nearest, halves away from zero. The limits are tested
// before the cast because converting a double outside the 16-bit range is undefined: 2.0 at a
// scale of 20000 gives 40000 and goes out as 32767.
int16_t toCounts(double value, double scale) {
    const double counts = std::round(value * scale);
    if (counts > 32767)
        return 32767;
    if (counts < -32768)
        return -32768;
    return static_cast<int16_t>(counts);
}

// Rounds instead of truncating: 12.34 becomes 123 and -0.27 becomes -3.
int tenths(double value) {
    return static_cast<int>(std::lround(value * 10));
}

// The commands the unit knows, with the number of arguments each takes (-1: the flash write,
// whose second word counts the data words after the first two).
struct CommandSpec {
    uint16_t id;
    const char* name;
    // unsupportedReason() checks this before a command is applied, so applyCommand() may index its
    // arguments without testing their number.
    int arguments;
};

// An ID missing from this table is rejected before it reaches applyCommand(), so a new command
// needs an entry here as well as its handling there.
constexpr CommandSpec kCommands[] = {
    {kCmdBootSwitchFirst, "boot switch, first step", 1},
    {kCmdOrientationMatrix, "orientation matrix", 10},
    {kCmdResetEEPROM, "reset EEPROM", 1},
    {kCmdAccelXBias, "accelerometer X bias", 1},
    {kCmdAccelYBias, "accelerometer Y bias", 1},
    {kCmdAccelZBias, "accelerometer Z bias", 1},
    {kCmdSaveEEPROM, "save to EEPROM", 1},
    {kCmdGyroXBias, "gyro X bias", 1},
    {kCmdGyroYBias, "gyro Y bias", 1},
    {kCmdGyroZBias, "gyro Z bias", 1},
    {kCmdEraseFlashSector, "erase flash sector", 1},
    {kCmdWriteFlash, "write flash", -1},
    {kCmdBootSwitchStep, "boot switch step", 1},
    {kCmdBootSwitchLast, "boot switch, last step", 1},
    {kCmdSelect1090Input, "select 1090 input", 1},
};

// Null for an unknown ID. unsupportedReason() turns that into a rejection, which is why
// applyCommand() can dereference the result directly.
const CommandSpec* findCommand(uint16_t id) {
    for (const CommandSpec& c : kCommands) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

template <typename Container> std::string listOf(const Container& values) {
    std::string text = "[";
    for (auto it = std::begin(values); it != std::end(values); ++it) {
        if (it != std::begin(values))
            text += ", ";
        text += std::to_string(*it);
    }
    return text + "]";
}

std::string describe(const CommandRecord& c) {
    return "command " + std::to_string(c.id) + " seq " + std::to_string(c.sequence) + " args " +
           listOf(c.arguments);
}

// Why a well-formed frame still cannot be carried out, or an empty string when it can.
std::string unsupportedReason(const CommandRecord& c) {
    const CommandSpec* entry = findCommand(c.id);
    if (!entry)
        return "unknown command ID";
    const auto count = static_cast<int>(c.arguments.size());
    if (entry->arguments >= 0 && count != entry->arguments)
        return std::string(entry->name) + " takes " + std::to_string(entry->arguments) +
               (entry->arguments == 1 ? " argument" : " arguments");
    // The size test comes first and keeps arguments[1] from being read when it is absent. A count
    // word of 3 needs 5 arguments in total: the address, the count and three words. Two arguments
    // with a count of 0 pass and write nothing.
    if (entry->arguments < 0 && (count < 2 || c.arguments[1] != count - 2))
        return std::string(entry->name) + " takes an address, a word count n and n words";
    return std::string();
}

// Clamps to the 16 bits that the unit status carries for a bias: 40000 becomes 32767. The note is
// written when the value had to change and otherwise left as it was, so the caller passes an empty
// one.
int16_t biasFrom(int32_t value, std::string* note) {
    const int32_t clamped = std::clamp<int32_t>(value, std::numeric_limits<int16_t>::min(),
                                                std::numeric_limits<int16_t>::max());
    if (clamped != value)
        *note = " (" + std::to_string(value) + " does not fit 16 bits)";
    return static_cast<int16_t>(clamped);
}

TrafficReportFields gdl90Report(const AircraftState& s, uint32_t address, uint8_t addressType,
                                uint8_t category, const char* callsign) {
    TrafficReportFields f;
    f.addressType = addressType;
    f.address = address;
    f.latitudeDeg = s.latitudeDeg;
    f.longitudeDeg = s.longitudeDeg;
    f.altitudeFt = static_cast<int>(std::lround(s.altitudeFt));
    f.speedKt = static_cast<int>(std::lround(s.speedKt));
    f.verticalRateFpm = static_cast<int>(std::lround(s.verticalRateFpm));
    f.trackDeg = s.trackDeg;
    f.emitterCategory = category;
    f.callsign = callsign;
    return f;
}

UatReportFields uatReport(const AircraftState& s, const SimTarget& t) {
    UatReportFields f;
    f.addressQualifier = t.addressQualifier;
    f.address = t.address;
    f.latitudeDeg = s.latitudeDeg;
    f.longitudeDeg = s.longitudeDeg;
    f.altitudeFt = static_cast<int>(std::lround(s.altitudeFt));
    // Track runs clockwise from north, so the cosine gives the north part and the sine the east
    // part: 100 knots on track 90 gives 0 north and 100 east.
    f.northVelocityKt = static_cast<int>(std::lround(s.speedKt * std::cos(s.trackDeg * kDegToRad)));
    f.eastVelocityKt = static_cast<int>(std::lround(s.speedKt * std::sin(s.trackDeg * kDegToRad)));
    f.verticalRateFpm = static_cast<int>(std::lround(s.verticalRateFpm));
    f.emitterCategory = t.emitterCategory;
    f.callsign = t.callsign;
    return f;
}

} // namespace

// Turns the configuration into stream periods and active flags, and replaces the settings it
// rejects in config_ itself, so that later methods read the corrected values. The random generator
// is seeded from the configuration, so a run with the same seed and the same calls repeats its
// faults.
SimUnit::SimUnit(const SimConfig& config, QObject* parent)
    : QObject(parent), config_(config), utcClock_([] { return QDateTime::currentDateTimeUtc(); }),
      random_(config.seed), flash_(!config.startInBoot) {
    if (config_.startInBoot)
        state_.imageRunning = 0;
    // Written as a negation so that NaN is caught too; a test for <= 0 would let it through to the
    // division below.
    if (!(config_.attitudeRateHz > 0)) {
        qWarning("attitude rate %g Hz is not above 0; using 10 Hz", config_.attitudeRateHz);
        config_.attitudeRateHz = 10;
    }
    streams_[static_cast<std::size_t>(Kind::Attitude)].periodMs = 1000.0 / config_.attitudeRateHz;
    // Each target reports once a second, the targets spread evenly over the second.
    const bool traffic = scenarioHasTraffic(config_.scenario);
    streams_[static_cast<std::size_t>(Kind::Ownship)].active = traffic;
    Stream& targets = streams_[static_cast<std::size_t>(Kind::Traffic)];
    // sendTraffic() takes the slot modulo the number of targets, so the stream has to stay
    // inactive when there are none.
    targets.active = traffic && !simTargets().empty();
    // Four targets would give a slot every 250 ms, and so one report per target in 1000 ms. The
    // lower bound of 1 avoids a division by zero for an empty list.
    targets.periodMs = 1000.0 / static_cast<double>(std::max<std::size_t>(simTargets().size(), 1));
    // This rate counts the reports of the targets together, not of one target: 50 gives a slot
    // every 20 ms however many targets there are. An infinite rate would give a period of 0, hence
    // the test.
    if (config_.uatRate > 0 && std::isfinite(config_.uatRate))
        targets.periodMs = 1000.0 / config_.uatRate;
    // The 1090 sky: the ownship report and the squitter schedule of es1090.cpp.
    Stream& squitters = streams_[static_cast<std::size_t>(Kind::Es1090)];
    squitters.active = config_.scenario == Scenario::Es1090;
    // The traffic scenarios relay the 1090 sky too when given a squitter rate (for load).
    if (traffic && config_.esRate > 0)
        squitters.active = true;
    if (squitters.active) {
        // The 1090 scenario does not count as one with traffic, so its ownship report has to be
        // switched on here.
        streams_[static_cast<std::size_t>(Kind::Ownship)].active = true;
        if (config_.esRate < 0 || !std::isfinite(config_.esRate)) {
            qWarning("squitter rate %g per second is meaningless; using the standard's rates",
                     config_.esRate);
            config_.esRate = 0;
        }
        // A rate of 0 selects the standard's rate, which is also where a rejected rate ends up
        // after the reset above.
        squitters.periodMs = 1000.0 / (config_.esRate > 0 ? config_.esRate : es1090StandardRate());
    }
    // A ground station's uplinks, about four a second.
    Stream& uplinks = streams_[static_cast<std::size_t>(Kind::Uplink)];
    uplinks.active = scenarioHasUplinks(config_.scenario);
    uplinks.periodMs = 250;
    if (config_.uplinkRate > 0 && std::isfinite(config_.uplinkRate))
        uplinks.periodMs = 1000.0 / config_.uplinkRate;
    if (config_.ignoreEvery < 0) {
        qWarning("ignoring every %d-th command is meaningless; ignoring none", config_.ignoreEvery);
        config_.ignoreEvery = 0;
    }
    if (config_.ackDelayMs < 0) {
        qWarning("acknowledgement delay %lld ms is negative; acknowledging at once",
                 static_cast<long long>(config_.ackDelayMs));
        config_.ackDelayMs = 0;
    }
    // The status goes out in one byte. A negative value means that nothing is held, so -1 switches
    // the override off in applyHeldStates().
    if (config_.heldFilterStatus > 254) {
        qWarning("filter status %d is beyond 254; keeping the unit's own",
                 config_.heldFilterStatus);
        config_.heldFilterStatus = -1;
    }
    streams_[static_cast<std::size_t>(Kind::Attitude)].active = !config_.noAttitudeSentences;
    // Has to follow the check of heldFilterStatus, because it casts that value to a byte.
    applyHeldStates();
}

// Shared by the constructor and restart(). It overwrites the fields that the configuration pins
// and chooses the running image afresh from the flash; the other fields of state_ keep their
// values.
void SimUnit::applyHeldStates() {
    if (config_.heldFilterStatus >= 0)
        state_.filterStatus = static_cast<uint8_t>(config_.heldFilterStatus);
    if (config_.noGpsFix)
        state_.gpsFix = '0';
    // The boot image starts first and hands over only to a whole application, so a unit whose
    // upgrade did not finish comes back in its boot image.
    state_.imageRunning = config_.bootImage || !flash_.applicationValid() ? 0 : 1;
}

// A held attitude replaces the scenario's angles and sets the rates to zero, so the gyro values
// derived from it show no rotation. Pressure, climb rate and position still follow the scenario,
// and a scenario without attitude stays without one.
FlightState SimUnit::flightAt(qint64 elapsedMs) const {
    FlightState flight = flightStateAt(config_.scenario, elapsedMs);
    if (config_.holdAttitude && flight.hasAttitude) {
        flight.rollDeg = config_.heldRollDeg;
        flight.pitchDeg = config_.heldPitchDeg;
        flight.headingDeg = config_.heldHeadingDeg;
        flight.turnRateDegS = 0;
        flight.pitchRateDegS = 0;
        flight.lateralAccelG = 0;
    }
    return flight;
}

// Starts the schedule and the command dialogue afresh, while the flash, the orientation matrix and
// the biases stay as they are. Without the reset of the last accepted sequence, a first command
// that happens to reuse that number would be taken for a retry and not applied.
void SimUnit::restart() {
    state_.messageCounter = 0;
    state_.ackSequence = 0;
    applyHeldStates();
    lastAcceptedSequence_.reset();
    pendingAcks_.clear();
    bootSwitchStep_ = 0;
    started_ = false;
    for (Stream& s : streams_)
        s.slot = 1;
    uatReportsSinceHeartbeat_ = 0;
}

// Sends what has become due up to nowMs: first the delayed acknowledgements, then the stream slots
// in order of their due times. The time stored in nowMs_ also serves as the clock for commands, so
// stalls, acknowledgement delays and boot switch gaps are measured in tick times.
void SimUnit::tick(qint64 nowMs) {
    if (!started_) {
        started_ = true;
        // Due times count from the first tick after a restart, so the caller's clock may start at
        // any value.
        originMs_ = nowMs;
    }
    nowMs_ = nowMs;
    // Looking at the front is enough: acknowledge() appends entries with one fixed delay, so they
    // fall due in the order they were queued. Each due entry gets its own status message; sending
    // just the newest sequence would hide the earlier ones from the host.
    while (!pendingAcks_.empty() && pendingAcks_.front().dueMs <= nowMs) {
        state_.ackSequence = pendingAcks_.front().sequence;
        pendingAcks_.pop_front();
        sendAhrsStatus();
    }
    const qint64 elapsed = nowMs - originMs_;
    for (Stream& s : streams_) {
        if (s.dueMs() < elapsed - kMaxLagMs)
            s.slot = static_cast<qint64>(std::floor(elapsed / s.periodMs));
    }
    // Read once, so that the messages of one tick agree on the time of day.
    const QDateTime utc = utcClock_();
    for (;;) {
        // The earliest due slot goes first; on a tie the order of Kind decides.
        std::size_t next = streams_.size();
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            // The size of the array stands for "none found yet" and must be tested before it is
            // used as an index. The strict comparison keeps the lower index on a tie.
            if (streams_[i].active && streams_[i].dueMs() <= elapsed &&
                (next == streams_.size() || streams_[i].dueMs() < streams_[next].dueMs()))
                next = i;
        }
        if (next == streams_.size())
            break;
        // The due time is passed on, not the current time, so a message sent late describes the
        // flight at the moment it was scheduled for. The loop ends because the slot moves on after
        // each send.
        sendDue(static_cast<Kind>(next), streams_[next].slot, streams_[next].dueMs(), utc);
        ++streams_[next].slot;
    }
}

void SimUnit::sendDue(Kind kind, qint64 slot, qint64 elapsedMs, const QDateTime& utc) {
    const FlightState flight = flightAt(elapsedMs);
    switch (kind) {
    case Kind::Heartbeat: {
        HeartbeatFields f;
        f.gpsPositionValid = state_.gpsFix != '0';
        f.secondsSinceMidnight = static_cast<uint32_t>(utc.time().msecsSinceStartOfDay() / 1000);
        // Limited to ten bits, the width of the heartbeat field. buildHeartbeat() masks its input,
        // so 1024 reports would otherwise read as 0. The count then starts again for the next
        // heartbeat.
        f.basicLongCount = std::min<uint16_t>(uatReportsSinceHeartbeat_, 1023);
        uatReportsSinceHeartbeat_ = 0;
        // The same limit for a five-bit field: without it 32 uplinks would read as 0.
        f.uplinkCount = std::min<uint8_t>(uplinksSinceHeartbeat_, 31);
        uplinksSinceHeartbeat_ = 0;
        sendMessage(buildHeartbeat(f));
        break;
    }
    case Kind::Ownship: {
        TrafficReportFields f = gdl90Report(ownshipStateAt(config_.scenario, elapsedMs),
                                            kOwnshipAddress, 0, 1, kOwnshipCallsign);
        sendMessage(buildTrafficReport(gdl90::OwnshipReport, f));
        break;
    }
    case Kind::Traffic:
        sendTraffic(slot, elapsedMs);
        break;
    case Kind::Es1090:
        sendMessage(es1090SquitterMessage(static_cast<quint64>(slot - 1), elapsedMs));
        break;
    case Kind::UnitStatus: {
        const SensorReadings sensors = sensorReadingsFor(flight);
        UnitStatusFields f;
        if (config_.noHdop)
            f.layoutRevision = 44; // the short layout: no HDOP and no sensor block
        f.gpsFix = state_.gpsFix;
        // sendMessage() raises the counter after this message is built, so the status carries the
        // count of the messages before it.
        f.messageCounter = state_.messageCounter;
        f.utcHour = static_cast<uint8_t>(utc.time().hour());
        f.utcMinute = static_cast<uint8_t>(utc.time().minute());
        f.hdopTimes10 = state_.hdopTimes10;
        for (std::size_t i = 0; i < 3; ++i) {
            f.accel[i] = toCounts(sensors.accelG[i], kAccelCountsPerG);
            f.gyro[i] = toCounts(sensors.gyroDegS[i], kGyroCountsPerDegS);
        }
        f.matrix = state_.orientationMatrix;
        f.accelBias = state_.accelBias;
        f.gyroBias = state_.gyroBias;
        sendMessage(buildUnitStatus(f));
        break;
    }
    case Kind::AhrsStatus:
        sendAhrsStatus();
        break;
    case Kind::Pressure:
        sendMessage(buildPressureSentence(static_cast<int>(std::lround(flight.pressurePa)),
                                          static_cast<int>(std::lround(flight.temperatureC * 100)),
                                          0));
        break;
    case Kind::Attitude:
        if (!flight.hasAttitude) {
            sendMessage(buildNoAttitudeSentence());
            break;
        }
        {
            AttitudeFields f;
            f.roll = tenths(flight.rollDeg);
            f.pitch = tenths(flight.pitchDeg);
            // Rounding may reach 3600, which reads as north.
            f.heading = tenths(flight.headingDeg) % 3600;
            // The factor gives 98.1 units per g, and tenths() makes that 981: 0.1 g goes out as
            // 98.
            f.lateralAccel = tenths(flight.lateralAccelG * 98.1);
            // The unit counts a left turn positive: a right turn goes out negative.
            f.turnRate = -tenths(flight.turnRateDegS);
            sendMessage(buildAttitudeSentence(f));
        }
        break;
    case Kind::Uplink:
        sendUplink(slot, elapsedMs, utc);
        break;
    case Kind::Count:
        break;
    }
}

void SimUnit::sendUplink(qint64 slot, qint64 elapsedMs, const QDateTime& utc) {
    const AircraftState own = ownshipStateAt(config_.scenario, elapsedMs);
    // Stops at 255 so that the count cannot wrap to 0 in eight bits when no heartbeat collects it
    // for a while.
    if (uplinksSinceHeartbeat_ < 255)
        ++uplinksSinceHeartbeat_;
    sendMessage(groundStation_.nextUplink(static_cast<uint64_t>(slot - 1), elapsedMs,
                                          own.latitudeDeg, own.longitudeDeg, utc));
}

void SimUnit::sendTraffic(qint64 slot, qint64 elapsedMs) {
    const std::vector<SimTarget>& targets = simTargets();
    // The targets take turns, and report tells how many full rounds came before. With 3 targets,
    // slot 5 gives index 1 and report 1: the second target's second report.
    const auto index = static_cast<std::size_t>(slot - 1) % targets.size();
    const qint64 report = (slot - 1) / static_cast<qint64>(targets.size());
    const SimTarget& t = targets[index];
    const AircraftState s = targetStateAt(index, elapsedMs);
    if (config_.scenario == Scenario::UatTraffic) {
        UatReportFields f = uatReport(s, t);
        // Counted for the next heartbeat; the GDL90 traffic reports in the other branch are not.
        ++uatReportsSinceHeartbeat_;
        // Long reports with the call sign alternate with basic ones, a long one first.
        if (report % 2 == 0) {
            f.payloadType = 1;
            sendMessage(buildUatLongReport(f));
        } else {
            sendMessage(buildUatBasicReport(f));
        }
    } else {
        sendMessage(
            buildTrafficReport(gdl90::TrafficReport, gdl90Report(s, t.address, t.addressQualifier,
                                                                 t.emitterCategory, t.callsign)));
    }
}

void SimUnit::sendAhrsStatus() {
    AhrsStatusFields f;
    f.firmwareVersion = state_.firmwareVersion;
    f.ackSequence = state_.ackSequence;
    f.imageRunning = state_.imageRunning;
    f.filterStatus = state_.filterStatus;
    f.gpsCalibrationGood = state_.gpsCalibrationGood;
    f.selected1090Input = state_.selected1090Input;
    sendMessage(buildAhrsStatus(f));
}

// Carries one message through the faults in a fixed order: damage to the CRC, loss, holding back,
// sending, duplication, and release of the frame held back before. Each fault tests its share
// before drawing, so a fault switched off uses up no random number.
void SimUnit::sendMessage(const Bytes& message) {
    // Every message counts, whether or not it gets through, so the host can see what it lost.
    ++stats_.messages;
    state_.messageCounter = (state_.messageCounter + 1) & 0xFFFFFF;

    uint16_t crc = gdl90Crc(message.data(), message.size());
    bool corrupted = false;
    if (config_.corruptCrcShare > 0 && nextUniform() < config_.corruptCrcShare) {
        // The mask lies between 1 and 65535 and is not 0, so the damaged CRC differs from the
        // right one.
        crc ^= static_cast<uint16_t>(1 + random_() % 0xFFFF);
        ++stats_.corruptedFrames;
        corrupted = true;
    }
    const Bytes frame = frameMessageWithCrc(message, crc);
    // The message has already been counted here, so one that cannot be framed leaves a gap in the
    // host's view of the counter.
    if (frame.empty()) {
        qWarning("message with ID %d and %zu bytes cannot be framed",
                 message.empty() ? -1 : message[0], message.size());
        return;
    }
    if (config_.dropShare > 0 && nextUniform() < config_.dropShare) {
        ++stats_.droppedFrames;
        // The flag tells a lost frame (true) from a damaged one (false). A frame that is both
        // damaged and lost is reported once, as lost.
        if (faultSink_)
            faultSink_(true, state_.messageCounter);
        return;
    }
    if (corrupted && faultSink_)
        faultSink_(false, state_.messageCounter);
    const QByteArray datagram(reinterpret_cast<const char*>(frame.data()),
                              static_cast<int>(frame.size()));
    // A frame held back goes out right after the next frame, so one pair is swapped.
    if (config_.reorderShare > 0 && heldBack_.isEmpty() && nextUniform() < config_.reorderShare) {
        heldBack_ = datagram;
        ++stats_.reorderedFrames;
        return;
    }
    sendFrameDatagram(datagram);
    if (config_.duplicateShare > 0 && nextUniform() < config_.duplicateShare) {
        ++stats_.duplicatedFrames;
        sendFrameDatagram(datagram);
    }
    if (!heldBack_.isEmpty()) {
        const QByteArray held = heldBack_;
        heldBack_.clear();
        sendFrameDatagram(held);
    }
}

// With split set, the frame leaves as two datagrams cut at a random place. The cut lies between 1
// and size - 1, so neither part is empty: 10 bytes are cut after byte 1 to 9. The frame needs at
// least two bytes for this.
void SimUnit::sendFrameDatagram(const QByteArray& datagram) {
    if (config_.split) {
        const int cut =
            1 + static_cast<int>(random_() % static_cast<uint32_t>(datagram.size() - 1));
        sendDatagram(datagram.left(cut));
        sendDatagram(datagram.mid(cut));
    } else {
        sendDatagram(datagram);
    }
}

void SimUnit::sendDatagram(const QByteArray& datagram) {
    ++stats_.datagrams;
    if (sink_)
        sink_(datagram);
}

// The divisor is 2 to the power 32, so a 32-bit draw gives a value from 0 to below 1. A share of 1
// therefore hits each time.
double SimUnit::nextUniform() {
    return random_() / 4294967296.0;
}

// Passes a command through a chain of tests: frame, configured refusals to answer, known ID and
// argument count, retry, flash rules. The first test that fails ends the handling without an
// acknowledgement, so the host sees silence and not an error.
void SimUnit::handleIncoming(const QByteArray& datagram, const QHostAddress& sender, quint16 port) {
    const DecodedCommand decoded =
        decodeCommandFrame(reinterpret_cast<const uint8_t*>(datagram.constData()),
                           static_cast<std::size_t>(datagram.size()));
    if (decoded.error != FrameError::None) {
        ++stats_.commandsRejected;
        qWarning("rejected command frame from %s:%u: %s (%d bytes: %s)",
                 qPrintable(sender.toString()), port, decoded.detail.c_str(), datagram.size(),
                 datagram.toHex(' ').constData());
        return;
    }
    const CommandRecord& command = decoded.record;
    const std::string line = describe(command);
    // Counts well-formed frames including retries and those ignored below. With ignoreEvery at 3
    // the third is ignored, and its retry, being the fourth, gets through.
    ++wellFormedCommands_;
    if (config_.neverAck) {
        ++stats_.commandsIgnored;
        qInfo("%s: not accepted, the unit accepts no command", line.c_str());
        return;
    }
    // The end of a stall is noticed when a command arrives, not in tick(). With stallMs at 0 this
    // test fails, so the stall lasts.
    if (stalled_ && config_.stallMs > 0 && nowMs_ >= stallEndMs_) {
        stalled_ = false;
        qInfo("the stall is over: commands are acknowledged again");
    }
    if (stalled_) {
        ++stats_.commandsIgnored;
        qInfo("%s: ignored, the unit has stopped acknowledging", line.c_str());
        return;
    }
    if (config_.ignoreEvery > 0 &&
        wellFormedCommands_ % static_cast<quint64>(config_.ignoreEvery) == 0) {
        ++stats_.commandsIgnored;
        qInfo("%s: ignored, as one command in every %d is", line.c_str(), config_.ignoreEvery);
        return;
    }
    // Must come before describing or applying the effect: the code below relies on a known ID and
    // the right number of arguments.
    const std::string reason = unsupportedReason(command);
    if (!reason.empty()) {
        ++stats_.commandsRejected;
        qWarning("%s: not accepted: %s", line.c_str(), reason.c_str());
        return;
    }
    // Compares the sequence number alone, not the content, and just with the last accepted
    // command. Before the first command there is no stored number, and the comparison is false.
    const bool retry = lastAcceptedSequence_ == command.sequence;
    // A retry skips the flash test because a repeated write would find its own bytes no longer
    // erased and be refused, although the first attempt succeeded.
    if (!retry) {
        const std::string refusal = flashRefusal(command);
        if (!refusal.empty()) {
            ++stats_.commandsRejected;
            qWarning("%s: refused: %s", line.c_str(), refusal.c_str());
            return;
        }
    }
    ++stats_.commandsAccepted;
    if (retry) {
        qInfo("%s: retry of the last command, acknowledged again, not applied again", line.c_str());
    } else {
        // Stored before the acknowledgement is lost or sent, so that a host which missed it can
        // repeat the write and get it acknowledged without a second write.
        lastAcceptedSequence_ = command.sequence;
        qInfo("%s: %s", line.c_str(), applyCommand(command).c_str());
        if (command.id == kCmdWriteFlash) {
            ++flashWrites_;
            // Flash writes are numbered from 1, without retries. Returning here leaves the old
            // sequence in state_, so the periodic AHRS status does not give the write away either.
            if (flashWrites_ == config_.loseWriteAck) {
                qInfo("%s: acknowledgement lost, as that of flash write %d is", line.c_str(),
                      flashWrites_);
                return;
            }
            // This write itself is still acknowledged below; the stall applies from the next
            // command on.
            if (flashWrites_ == config_.stallAfterWrites) {
                stalled_ = true;
                stallEndMs_ = nowMs_ + config_.stallMs;
                const std::string span = config_.stallMs > 0
                                             ? " for " + std::to_string(config_.stallMs) + " ms"
                                             : std::string(" for ever");
                qInfo("flash write %d done: the unit stops acknowledging%s", flashWrites_,
                      span.c_str());
            }
        }
    }
    acknowledge(command.sequence);
}

// Changes the unit's state and returns a text for the log. Call it just for a command that
// unsupportedReason() and flashRefusal() let through, since the arguments and the table entry are
// used unchecked. The boot switch and flash commands fall through to applyBootOrFlash().
std::string SimUnit::applyCommand(const CommandRecord& c) {
    const std::vector<int32_t>& a = c.arguments;
    const char* name = findCommand(c.id)->name;
    std::string note;
    switch (c.id) {
    case kCmdOrientationMatrix:
        // The first nine of the ten arguments are the matrix, the tenth is the flag.
        std::copy(a.begin(), a.begin() + 9, state_.orientationMatrix.begin());
        state_.orientationFlag = a[9];
        return "orientation matrix set, flag " + std::to_string(a[9]);
    case kCmdResetEEPROM:
        // The orientation flag and the biases are left alone.
        state_.orientationMatrix = kDefaultOrientationMatrix;
        return "orientation matrix back to the default";
    case kCmdAccelXBias:
    case kCmdAccelYBias:
    case kCmdAccelZBias: {
        // The offset from the X command picks the axis, which needs the X, Y and Z commands to
        // have consecutive IDs in that order.
        int16_t& bias = state_.accelBias[static_cast<std::size_t>(c.id - kCmdAccelXBias)];
        bias = biasFrom(a[0], &note);
        return std::string(name) + " set to " + std::to_string(bias) + note;
    }
    case kCmdGyroXBias:
    case kCmdGyroYBias:
    case kCmdGyroZBias: {
        int16_t& bias = state_.gyroBias[static_cast<std::size_t>(c.id - kCmdGyroXBias)];
        bias = biasFrom(a[0], &note);
        return std::string(name) + " set to " + std::to_string(bias) + note;
    }
    case kCmdSaveEEPROM:
        return "settings saved: orientation matrix " + listOf(state_.orientationMatrix) +
               ", accelerometer bias " + listOf(state_.accelBias) + ", gyro bias " +
               listOf(state_.gyroBias) + ", 1090 input " + std::to_string(state_.selected1090Input);
    case kCmdSelect1090Input:
        // Another value changes nothing but is still acknowledged by handleIncoming(); the log
        // text alone tells the difference.
        if (a[0] != 0 && a[0] != 1)
            return "1090 input " + std::to_string(a[0]) + " is neither 0 nor 1, left at " +
                   std::to_string(state_.selected1090Input);
        state_.selected1090Input = static_cast<uint8_t>(a[0]);
        return std::string("1090 input set to ") +
               (a[0] == 0 ? "0, the 1090 input" : "1, the 978 input");
    default:
        return applyBootOrFlash(c);
    }
}

namespace {
// The boot switch: these commands, in this order, each at least this long after the previous.
constexpr uint16_t kBootSwitchSequence[4] = {kCmdBootSwitchFirst, kCmdBootSwitchStep,
                                             kCmdBootSwitchLast, kCmdBootSwitchStep};
// Measured between tick times, so a gap is known no more finely than the interval at which tick()
// is called.
constexpr qint64 kBootSwitchMinGapMs = 1000;

std::string hexAddress(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned int>(address));
    return text;
}
} // namespace

// Looks without changing anything, so a refused command is neither recorded nor acknowledged.
// Commands other than the two flash commands pass. The flash can be changed just while the boot
// image runs, which is tested before the sector or the bytes.
std::string SimUnit::flashRefusal(const CommandRecord& c) const {
    if (c.id != kCmdEraseFlashSector && c.id != kCmdWriteFlash)
        return std::string();
    if (state_.imageRunning != 0)
        return "the unit runs its application; only its boot image writes flash";
    if (c.id == kCmdEraseFlashSector)
        return flash_.eraseRefusal(c.arguments[0]);
    const std::vector<int32_t> words(c.arguments.begin() + 2, c.arguments.end());
    return flash_.writeRefusal(static_cast<uint32_t>(c.arguments[0]), words);
}

// Handles the flash commands first, then the boot switch, whose meaning depends on the running
// image: the boot image leaves on the last-step command alone, while the application takes four
// commands in order.
std::string SimUnit::applyBootOrFlash(const CommandRecord& c) {
    const std::vector<int32_t>& a = c.arguments;
    if (c.id == kCmdEraseFlashSector)
        return "sector " + std::to_string(flash_.erase(a[0])) + " erased";
    if (c.id == kCmdWriteFlash) {
        const std::vector<int32_t> words(a.begin() + 2, a.end());
        flash_.write(static_cast<uint32_t>(a[0]), words);
        return std::to_string(words.size()) + " words written at " +
               hexAddress(static_cast<uint32_t>(a[0]));
    }
    if (state_.imageRunning == 0) {
        if (c.id != kCmdBootSwitchLast)
            return "boot image running: nothing to switch";
        bootSwitchStep_ = 0;
        // The valid word is tested at the moment of the switch, so an application whose flash is
        // incomplete cannot be started.
        if (!flash_.applicationValid())
            return "no whole application in the flash: the unit stays in its boot image";
        state_.imageRunning = 1;
        return "application whole: the unit starts its application";
    }
    // Index 0 to 3 stays inside the table because the count goes back to 0 on reaching 4. First,
    // step, last, step at 0, 1000, 2000 and 3000 ms complete the switch; a step at 400 ms is too
    // early and drops the count to 0.
    const bool inTurn = c.id == kBootSwitchSequence[bootSwitchStep_] &&
                        (bootSwitchStep_ == 0 || nowMs_ - bootSwitchStepMs_ >= kBootSwitchMinGapMs);
    if (inTurn)
        ++bootSwitchStep_;
    else
        bootSwitchStep_ = c.id == kBootSwitchSequence[0] ? 1 : 0;
    bootSwitchStepMs_ = nowMs_;
    if (bootSwitchStep_ == 0)
        return "boot switch out of order or too fast: the switch starts again";
    if (bootSwitchStep_ < 4)
        return "boot switch step " + std::to_string(bootSwitchStep_) + " of 4";
    // Cleared before the configured refusal is looked at, so a refused switch has to be repeated
    // from its first command.
    bootSwitchStep_ = 0;
    if (config_.refuseBoot)
        return "boot switch complete, refused: the unit stays in its application";
    state_.imageRunning = 0;
    return "boot switch complete: the unit runs its boot image";
}

// Reports a sequence as accepted, at once or through the queue that tick() empties. During the
// delay state_ keeps the previous sequence, so a periodic status sent meanwhile does not announce
// the new one early.
void SimUnit::acknowledge(uint8_t sequence) {
    if (config_.ackDelayMs > 0) {
        pendingAcks_.push_back({nowMs_ + config_.ackDelayMs, sequence});
        return;
    }
    // Set before sending, because sendAhrsStatus() reads the sequence from state_; later periodic
    // statuses repeat it until another is acknowledged.
    state_.ackSequence = sequence;
    sendAhrsStatus();
}

} // namespace sim
