// The simulated unit's replay of a recorded log: reading the records, where reading stops, and
// the schedule at the recorded pacing scaled by the speed, driven with chosen times.
#include "replay.h"

#include <QtTest>

namespace {
// One record for logBytes to write: delay is in microseconds since the record before it, and
// declared replaces the real data size in the length field when it is 0 or more.
struct Rec {
    qint64 delay;
    QByteArray data;
    qint64 declared = -1; // a length field that lies about data
};

// Writes each record as an 8-byte delay, a 4-byte length, both least significant byte first, then
// the data. A record with 5 bytes of data thus takes 8 + 4 + 5 = 17 bytes.
QByteArray logBytes(const QList<Rec>& records) {
    QByteArray out;
    for (const Rec& r : records) {
        // The shifts work on an unsigned copy, so a negative delay such as -7 is written as its
        // two's complement bytes.
        const quint64 d = static_cast<quint64>(r.delay);
        for (int i = 0; i < 8; ++i)
            out.append(static_cast<char>(d >> (8 * i)));
        const quint32 n = static_cast<quint32>(r.declared >= 0 ? r.declared : r.data.size());
        for (int i = 0; i < 4; ++i)
            out.append(static_cast<char>(n >> (8 * i)));
        out.append(r.data);
    }
    return out;
}
} // namespace

Q_DECLARE_METATYPE(QList<qint64>)

class TestSimReplay : public QObject {
    Q_OBJECT
private slots:
    void readsRecordsUpToDamage_data();
    void readsRecordsUpToDamage();
    void sendsAtScaledTimes_data();
    void sendsAtScaledTimes();
};

void TestSimReplay::readsRecordsUpToDamage_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<qint64>("offset");
    const QByteArray a(5, 'a'), b(2000, 'b');
    // A negative delay counts as none: the third record stays at 1500 instead of going back to
    // 1493. 2000 bytes is still an accepted length.
    QTest::newRow("whole log") << logBytes({{0, a}, {1500, b}, {-7, a}})
                               << QList<qint64>{0, 1500, 1500} << false << qint64(0);
    // The damaged offset is where the bad record starts, here right after the first record's 17
    // bytes.
    QTest::newRow("n = 2001 stops") << logBytes({{10, a}, {10, QByteArray(2001, 'c')}})
                                    << QList<qint64>{10} << true << qint64(17);
    QTest::newRow("cut short") << logBytes({{10, a}, {10, a, 9}}) << QList<qint64>{10} << true
                               << qint64(17);
    QTest::newRow("header cut short")
        << logBytes({{10, a}}) + QByteArray(5, '\0') << QList<qint64>{10} << true << qint64(17);
    // The second sum would overflow qint64, so the time stays at INT64_MAX and the log still
    // counts as whole.
    QTest::newRow("huge delays saturate")
        << logBytes({{INT64_MAX, a}, {INT64_MAX, a}}) << QList<qint64>{INT64_MAX, INT64_MAX}
        << false << qint64(0);
}

void TestSimReplay::readsRecordsUpToDamage() {
    QFETCH(QByteArray, log);
    QFETCH(QList<qint64>, times);
    QFETCH(bool, damaged);
    QFETCH(qint64, offset);
    const sim::RecordedLog parsed = sim::parseLog(log);
    QList<qint64> got;
    for (const sim::LogEntry& e : parsed.entries)
        got << e.atUs;
    QCOMPARE(got, times);
    QCOMPARE(parsed.damaged, damaged);
    if (damaged)
        QCOMPARE(parsed.damagedOffset, offset);
}

void TestSimReplay::sendsAtScaledTimes_data() {
    QTest::addColumn<double>("speed");
    QTest::addColumn<QList<qint64>>("due"); // milliseconds after the start
    // The records lie at 0, 1000000, 1000500 and 4000500 microseconds. Fractions of a millisecond
    // round up, so 1000.5 is due at 1001; at double speed 500.25 becomes 501.
    QTest::newRow("recorded pacing") << 1.0 << QList<qint64>{0, 1000, 1001, 4001};
    QTest::newRow("twice as fast") << 2.0 << QList<qint64>{0, 500, 501, 2001};
    QTest::newRow("half as fast") << 0.5 << QList<qint64>{0, 2000, 2001, 8001};
}

void TestSimReplay::sendsAtScaledTimes() {
    QFETCH(double, speed);
    QFETCH(QList<qint64>, due);
    const QList<Rec> records{{0, "one"}, {1000000, "two"}, {500, "three"}, {3000000, "four"}};
    sim::LogReplayer replayer(sim::parseLog(logBytes(records)), speed);
    QList<QByteArray> sent;
    replayer.setDatagramSink([&](const QByteArray& d) { sent << d; });
    for (int i = 0; i < due.size(); ++i) {
        QCOMPARE(replayer.nextDueMs(), due[i]);
        if (due[i] > 0) {
            // One millisecond early nothing may go out; the first record is due at 0 and has no
            // earlier moment to try.
            replayer.tick(due[i] - 1);
            QCOMPARE(sent.size(), i);
        }
        const bool more = replayer.tick(due[i]);
        QCOMPARE(sent.size(), i + 1);
        QCOMPARE(sent.last(), records[i].data);
        // tick returns false once the last record has been sent.
        QCOMPARE(more, i + 1 < due.size());
    }
}

QTEST_GUILESS_MAIN(TestSimReplay)
#include "tst_simreplay.moc"
