// The one fixture of the command channel's tests: a receiver on a free port with a plain UDP
// socket as the unit at the far end, which decodes what arrives and can acknowledge it the way
// the receiver would after the unit's AHRS status; a capture of the debug messages; and
// CommandChannelFixture, which sets up a settings folder, the unit, the singleton and the log.
#pragma once

#include "ahrsdata.h"
#include "cobs.h"
#include "commandchannel.h"
#include "gdl90base.h"
#include "globals.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkDatagram>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <memory>
#include <vector>

// Turns the event loop in 1 ms steps until done() holds; QTest::qWaitFor's 10 ms steps would
// dominate tests that exchange a command in well under that.
template <typename F> bool WaitFor(F done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
}

struct UnitCommand {
    int id = -1;
    int sequence = -1;
    QVector<int> args;
    QByteArray frame; // as it arrived, delimiter included
};

class FakeUnit {
public:
    // When set, every command that arrives is acknowledged at once.
    bool autoAck = true;
    CGDL90 gdl{0};

    FakeUnit() { pGDL = &gdl; }
    ~FakeUnit() { pGDL = nullptr; }

    // Opens both ends and sends the receiver the unit's own status message, so that it knows
    // where the unit is.
    bool Start() {
        if (!gdl.OpenPort() || gdl.BoundPort() == 0)
            return false;
        if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        socket.writeDatagram(AhrsStatusFrame(), QHostAddress::LocalHost, gdl.BoundPort());
        return WaitFor([this] { return gdl.peerKnown.load(); }, 5000);
    }

    // The unit's AHRS status message (ID 107, firmware 12, running its application), framed:
    // its CRC low byte first, flag and escape bytes escaped.
    static QByteArray AhrsStatusFrame() {
        unsigned char message[7 + 2] = {gdl90::AHRSStatus, 12, 0, 1, 2, 1, 0};
        const uint16_t crc = CrcCompute(message, 7);
        message[7] = uint8_t(crc & 0xFF);
        message[8] = uint8_t(crc >> 8);
        QByteArray frame(1, char(gdl90::kFlagByte));
        for (unsigned char b : message) {
            if (b == gdl90::kFlagByte || b == gdl90::kEscapeByte) {
                frame += char(gdl90::kEscapeByte);
                b ^= gdl90::kEscapeXor;
            }
            frame += char(b);
        }
        return frame + char(gdl90::kFlagByte);
    }

    void Acknowledge(int sequence) {
        gdl.ackSequence = uint8_t(sequence);
        gdl.deviceInfoValid = true;
    }

    // The next command that arrives within timeoutMs; id -1 when none does or it is malformed.
    UnitCommand Receive(int timeoutMs = 3000) {
        UnitCommand c;
        if (!WaitFor([this] { return socket.hasPendingDatagrams(); }, timeoutMs))
            return c;
        c.frame = socket.receiveDatagram().data();
        std::vector<unsigned char> record(size_t(c.frame.size()) + 1);
        const size_t n = cobs_decode(reinterpret_cast<const unsigned char*>(c.frame.constData()),
                                     size_t(c.frame.size()), record.data());
        if (n < kCommandHeaderSize || (n - kCommandHeaderSize) % 4 != 0 ||
            record[3] != (n - kCommandHeaderSize) / 4)
            return c;
        c.id = record[0] | record[1] << 8;
        c.sequence = record[2];
        for (size_t i = kCommandHeaderSize; i < n; i += 4)
            c.args.append(int(uint32_t(record[i]) | uint32_t(record[i + 1]) << 8 |
                              uint32_t(record[i + 2]) << 16 | uint32_t(record[i + 3]) << 24));
        if (autoAck)
            Acknowledge(c.sequence);
        return c;
    }

    bool HasPending() { return socket.hasPendingDatagrams(); }

private:
    QUdpSocket socket;
};

// Waits until no sender thread runs and every finished one has been deleted.
inline bool ChannelIdle(int timeoutMs = 5000) {
    return WaitFor([] { return !senderThreadBusy.load() && CommandSenderThread::LiveCount() == 0; },
                   timeoutMs);
}

// Every debug message, from any thread, while installed.
class MessageLog {
public:
    MessageLog() {
        current = this;
        previous = qInstallMessageHandler(&MessageLog::Handle);
    }
    ~MessageLog() {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList Take() {
        QMutexLocker lock(&mutex);
        QStringList out;
        out.swap(lines);
        return out;
    }
    int Count(const QString& text) {
        QMutexLocker lock(&mutex);
        return int(lines.count(text));
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
        if (MessageLog* log = current) {
            QMutexLocker lock(&log->mutex);
            log->lines.append(msg);
        }
        if (previous && type != QtDebugMsg)
            previous(type, context, msg);
    }
    static inline MessageLog* current = nullptr;
    static inline QtMessageHandler previous = nullptr;
    QMutex mutex;
    QStringList lines;
};

// A settings folder of the test's own (the singleton reads and writes its settings there), the
// fake unit on loopback, the singleton and the message log, made in that order by Start and
// taken down in the reverse order once the channel is idle.
class CommandChannelFixture {
public:
    QTemporaryDir settingsDir;
    FakeUnit unit;
    std::unique_ptr<AHRSData> ahrs;
    std::unique_ptr<MessageLog> log;

    // autoAck: the unit acknowledges every command as it arrives.
    explicit CommandChannelFixture(bool autoAck) { unit.autoAck = autoAck; }
    ~CommandChannelFixture() {
        ChannelIdle();
        log.reset();
        ahrs.reset();
    }

    bool Start() {
        if (!settingsDir.isValid())
            return false;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        if (!unit.Start())
            return false;
        ahrs = std::make_unique<AHRSData>();
        log = std::make_unique<MessageLog>();
        return true;
    }
};
