// Helpers shared by the simulated unit's tests: an independent de-framer and CRC, little-endian
// field readers, and a harness that drives the unit's schedule and records what it sends.
#pragma once

#include "simmessages.h"
#include "simunit.h"

#include <QtTest>

namespace simtest {

using namespace sim;

inline QByteArray toQ(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

// Bit by bit, shifting each message bit in at the low end: the same CRC as a table would give.
inline uint16_t referenceCrc(const QByteArray& data) {
    unsigned crc = 0;
    for (char c : data) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = crc & 0x8000;
            crc = ((crc << 1) | ((static_cast<uint8_t>(c) >> bit) & 1)) & 0xFFFF;
            if (top)
                crc ^= 0x1021;
        }
    }
    return static_cast<uint16_t>(crc);
}

struct Unframed {
    bool wellFormed = false; // one flag at each end, none inside, no dangling escape
    bool crcOk = false;
    QByteArray message;
};

inline Unframed unframe(const QByteArray& frame) {
    Unframed u;
    if (frame.size() < 2 || uint8_t(frame.front()) != 0x7E || uint8_t(frame.back()) != 0x7E)
        return u;
    QByteArray raw;
    for (int i = 1; i < frame.size() - 1; ++i) {
        const auto b = static_cast<uint8_t>(frame[i]);
        if (b == 0x7E)
            return u;
        if (b == 0x7D) {
            if (++i >= frame.size() - 1)
                return u;
            raw.append(char(static_cast<uint8_t>(frame[i]) ^ 0x20));
        } else {
            raw.append(char(b));
        }
    }
    if (raw.size() < 3)
        return u;
    u.wellFormed = true;
    u.message = raw.left(raw.size() - 2);
    const uint16_t crc =
        uint16_t(uint8_t(raw[raw.size() - 2]) | (uint8_t(raw[raw.size() - 1]) << 8));
    u.crcOk = crc == referenceCrc(u.message);
    return u;
}

inline unsigned le(const QByteArray& m, int offset, int size) {
    unsigned v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(m[offset + i]);
    return v;
}
inline int le16s(const QByteArray& m, int offset) {
    return int16_t(le(m, offset, 2));
}
inline int le32s(const QByteArray& m, int offset) {
    return int32_t(le(m, offset, 4));
}

enum class MsgKind { Heartbeat, UnitStatus, Attitude, Pressure, AhrsStatus, Other };

inline MsgKind kindOf(const QByteArray& m) {
    switch (uint8_t(m[0])) {
    case gdl90::Heartbeat:
        return MsgKind::Heartbeat;
    case gdl90::UnitStatus:
        return MsgKind::UnitStatus;
    case gdl90::AHRSStatus:
        return MsgKind::AhrsStatus;
    case gdl90::AHRSMessage:
        return m.mid(1, 4) == "RPYL" ? MsgKind::Attitude
               : m.mid(1, 2) == "PT" ? MsgKind::Pressure
                                     : MsgKind::Other;
    default:
        return MsgKind::Other;
    }
}

// A unit with a fixed GPS time that records what it sends, with the unit's message count at the
// moment each datagram left.
struct Harness {
    explicit Harness(const SimConfig& config, QTime utc = QTime(14, 5, 30)) : unit(config) {
        unit.setUtcClock([utc] { return QDateTime(QDate(2024, 6, 1), utc, Qt::UTC); });
        unit.setDatagramSink([this](const QByteArray& d) {
            datagrams.append(d);
            emittedAt.append(unit.stats().messages);
            sentAtMs.append(nowMs);
        });
    }
    void tick(qint64 t) {
        nowMs = t;
        unit.tick(t);
    }
    void run(qint64 untilMs, qint64 stepMs, qint64 fromMs = 0) {
        for (qint64 t = fromMs; t <= untilMs; t += stepMs)
            tick(t);
    }
    QList<QByteArray> messages(MsgKind kind) const {
        QList<QByteArray> out;
        for (const QByteArray& d : datagrams) {
            const Unframed u = unframe(d);
            if (u.crcOk && kindOf(u.message) == kind)
                out.append(u.message);
        }
        return out;
    }
    // Messages with a good CRC and the given ID, with the tick time at which each left.
    QList<QPair<qint64, QByteArray>> withId(uint8_t id) const {
        QList<QPair<qint64, QByteArray>> out;
        for (int i = 0; i < datagrams.size(); ++i) {
            const Unframed u = unframe(datagrams[i]);
            if (u.crcOk && !u.message.isEmpty() && uint8_t(u.message[0]) == id)
                out.append({sentAtMs[i], u.message});
        }
        return out;
    }
    SimUnit unit;
    qint64 nowMs = 0;
    QList<QByteArray> datagrams;
    QList<quint64> emittedAt;
    QList<qint64> sentAtMs;
};

inline SimConfig configWith(double rate = 10, Scenario scenario = Scenario::Turn) {
    SimConfig c;
    c.attitudeRateHz = rate;
    c.scenario = scenario;
    return c;
}

inline QStringList fieldsOf(const QByteArray& sentence) {
    return QString::fromLatin1(sentence.mid(1)).split(QLatin1Char(','));
}

} // namespace simtest
