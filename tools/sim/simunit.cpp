// The simulated unit's schedule, the filling of each message from the flight state and the unit's
// state, and the fault injection between the framer and the socket.
#include "simunit.h"

#include "gdl90frame.h"

#include <QTime>
#include <QtDebug>

#include <cmath>

namespace sim {

namespace {

// A stream further behind than this skips its missed slots instead of sending them in a burst.
constexpr qint64 kMaxLagMs = 1000;

int16_t toCounts(double value, double scale) {
    const double counts = std::round(value * scale);
    if (counts > 32767)
        return 32767;
    if (counts < -32768)
        return -32768;
    return static_cast<int16_t>(counts);
}

int tenths(double value) {
    return static_cast<int>(std::lround(value * 10));
}

} // namespace

SimUnit::SimUnit(const SimConfig& config, QObject* parent)
    : QObject(parent), config_(config), utcClock_([] { return QDateTime::currentDateTimeUtc(); }),
      random_(config.seed) {
    if (!(config_.attitudeRateHz > 0)) {
        qWarning("attitude rate %g Hz is not above 0; using 10 Hz", config_.attitudeRateHz);
        config_.attitudeRateHz = 10;
    }
    streams_[static_cast<std::size_t>(Kind::Attitude)].periodMs = 1000.0 / config_.attitudeRateHz;
}

void SimUnit::tick(qint64 nowMs) {
    if (!started_) {
        started_ = true;
        originMs_ = nowMs;
    }
    const qint64 elapsed = nowMs - originMs_;
    for (Stream& s : streams_) {
        if (elapsed - s.dueMs() > kMaxLagMs)
            s.slot = static_cast<qint64>(std::floor(elapsed / s.periodMs));
    }
    const QDateTime utc = utcClock_();
    for (;;) {
        // The earliest due slot goes first; on a tie the order of Kind decides.
        std::size_t next = streams_.size();
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            if (streams_[i].dueMs() <= elapsed &&
                (next == streams_.size() || streams_[i].dueMs() < streams_[next].dueMs()))
                next = i;
        }
        if (next == streams_.size())
            break;
        sendDue(static_cast<Kind>(next), streams_[next].dueMs(), utc);
        ++streams_[next].slot;
    }
}

void SimUnit::sendDue(Kind kind, qint64 elapsedMs, const QDateTime& utc) {
    const FlightState flight = flightStateAt(config_.scenario, elapsedMs);
    switch (kind) {
    case Kind::Heartbeat: {
        HeartbeatFields f;
        f.secondsSinceMidnight = static_cast<uint32_t>(utc.time().msecsSinceStartOfDay() / 1000);
        sendMessage(buildHeartbeat(f));
        break;
    }
    case Kind::UnitStatus: {
        const SensorReadings sensors = sensorReadingsFor(flight);
        UnitStatusFields f;
        f.gpsFix = state_.gpsFix;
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
    case Kind::AhrsStatus: {
        AhrsStatusFields f;
        f.firmwareVersion = state_.firmwareVersion;
        f.ackSequence = state_.ackSequence;
        f.imageRunning = state_.imageRunning;
        f.filterStatus = state_.filterStatus;
        f.gpsCalibrationGood = state_.gpsCalibrationGood;
        f.selected1090Input = state_.selected1090Input;
        sendMessage(buildAhrsStatus(f));
        break;
    }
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
            f.lateralAccel = tenths(flight.lateralAccelG * 98.1);
            f.turnRate = tenths(flight.turnRateDegS);
            sendMessage(buildAttitudeSentence(f));
        }
        break;
    case Kind::Count:
        break;
    }
}

void SimUnit::sendMessage(const Bytes& message) {
    // Every message counts, whether or not it gets through, so the host can see what it lost.
    ++stats_.messages;
    state_.messageCounter = (state_.messageCounter + 1) & 0xFFFFFF;

    uint16_t crc = gdl90Crc(message.data(), message.size());
    if (config_.corruptCrcShare > 0 && nextUniform() < config_.corruptCrcShare) {
        crc ^= static_cast<uint16_t>(1 + random_() % 0xFFFF);
        ++stats_.corruptedFrames;
    }
    const Bytes frame = frameMessageWithCrc(message, crc);
    if (frame.empty()) {
        qWarning("message with ID %d and %zu bytes cannot be framed",
                 message.empty() ? -1 : message[0], message.size());
        return;
    }
    if (config_.dropShare > 0 && nextUniform() < config_.dropShare) {
        ++stats_.droppedFrames;
        return;
    }
    const QByteArray datagram(reinterpret_cast<const char*>(frame.data()),
                              static_cast<int>(frame.size()));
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

double SimUnit::nextUniform() {
    return random_() / 4294967296.0;
}

void SimUnit::handleIncoming(const QByteArray& datagram, const QHostAddress& sender, quint16 port) {
    qInfo("datagram from %s:%u, %d bytes: %s", qPrintable(sender.toString()), port, datagram.size(),
          datagram.toHex(' ').constData());
}

} // namespace sim
