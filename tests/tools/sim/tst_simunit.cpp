// Tests of the simulated unit without sockets or clocks: framing and CRC against a bitwise
// reference, message layouts, the scripted flight, the send schedule and the fault injection.
#include "gdl90frame.h"
#include "gdl90protocol.h"
#include "scenario.h"
#include "simmessages.h"
#include "simtestutil.h"
#include "simunit.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace sim;
using namespace simtest;

// Qt Test keeps the cells of a data table as QVariant values, which can hold the scenario enum and
// a config-changing function only once both are declared as metatypes. The macro has to be used at
// global scope, hence the qualified names. ConfigPatch further down is an alias of the same
// function type, so it needs no declaration of its own.
Q_DECLARE_METATYPE(sim::Scenario)
Q_DECLARE_METATYPE(std::function<void(sim::SimConfig&)>)

class TestSimUnit : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order they are declared. A slot whose name ends in
    // _data is not a test: it fills the table for the slot of the same name without the suffix,
    // which then runs once per row. Renaming one of a pair without the other cuts the test off
    // from its rows.
    void crcMatchesBitwiseReference();
    void frameKnownHeartbeat();
    void frameEscapes_data();
    void frameEscapes();
    void frameRejectsBadLengths();
    void heartbeatBytes_data();
    void heartbeatBytes();
    void unitStatusLayout();
    void timeComesFromUtcClock();
    void counterCountsEveryMessage_data();
    void counterCountsEveryMessage();
    void sentenceText_data();
    void sentenceText();
    void ahrsStatusBytes();
    void scriptedFlight_data();
    void scriptedFlight();
    void sensorReadings_data();
    void sensorReadings();
    void heldStates_data();
    void heldStates();
    void restartStartsAgain_data();
    void restartStartsAgain();
    void schedule_data();
    void schedule();
    void dropShare_data();
    void dropShare();
    void splitPiecesRejoin();
    void corruptCrc_data();
    void corruptCrc();
};

// Three checks of growing breadth: the empty message, whose CRC is 0 and for which a null pointer
// must do, one known value, and random messages compared with the slow reference.
void TestSimUnit::crcMatchesBitwiseReference() {
    QCOMPARE(gdl90Crc(nullptr, 0), uint16_t(0));
    const Bytes heartbeat = bytesFromHex("008141DBD00802");
    QCOMPARE(gdl90Crc(heartbeat.data(), heartbeat.size()), uint16_t(0x8BB3));
    // A fixed seed repeats the same 200 messages on each run, so a failure can be reproduced.
    // Lengths run from 1 to 60 bytes.
    std::mt19937 gen(7);
    for (int n = 0; n < 200; ++n) {
        Bytes b(1 + gen() % 60);
        for (uint8_t& x : b)
            x = uint8_t(gen());
        QCOMPARE(gdl90Crc(b.data(), b.size()), referenceCrc(toQ(b)));
    }
}

// The frame is flag, message, CRC, flag, with the low CRC byte first: 0x8BB3 from the test above
// goes out as B3 8B.
void TestSimUnit::frameKnownHeartbeat() {
    QCOMPARE(toQ(frameMessage(bytesFromHex("008141DBD00802"))),
             QByteArray::fromHex("7E008141DBD00802B38B7E"));
}

void TestSimUnit::frameEscapes_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("crc");
    QTest::addColumn<QByteArray>("frame");
    // Between the flags, 7E becomes 7D 5E and 7D becomes 7D 5D, so the second byte is the original
    // XOR 20. Here 66 7E 01 turns into 66 7D 5E 01, and the CRC 0x0201 follows as 01 02.
    QTest::newRow("flag in body") << QByteArray::fromHex("667E01") << 0x0201
                                  << QByteArray::fromHex("7E667D5E0101027E");
    QTest::newRow("escape in body")
        << QByteArray::fromHex("7D") << 0x0201 << QByteArray::fromHex("7E7D5D01027E");
    // The CRC is escaped like the message. Of 0x7E7D the low byte 7D goes first as 7D 5D, then 7E
    // as 7D 5E.
    QTest::newRow("both crc bytes")
        << QByteArray::fromHex("66") << 0x7E7D << QByteArray::fromHex("7E667D5D7D5E7E");
    // 5E and 5D mean something only after a 7D. Standing alone, in the message or in the CRC, they
    // must pass unchanged.
    QTest::newRow("escaped lookalikes stay")
        << QByteArray::fromHex("5E5D20") << 0x5D5E << QByteArray::fromHex("7E5E5D205E5D7E");
}

void TestSimUnit::frameEscapes() {
    QFETCH(QByteArray, message);
    QFETCH(int, crc);
    QFETCH(QByteArray, frame);
    const Bytes m(message.begin(), message.end());
    // Passing the CRC in, instead of computing it, lets a row put any byte into the CRC field,
    // such as a flag, without searching for a message that happens to produce it.
    QCOMPARE(toQ(frameMessageWithCrc(m, uint16_t(crc))), frame);
    // The computed CRC round-trips through an independent de-framer, whatever bytes it holds.
    const Unframed u = unframe(toQ(frameMessage(m)));
    QVERIFY(u.wellFormed);
    QVERIFY(u.crcOk);
    QCOMPARE(u.message, message);
}

// A length that can't be framed is reported by an empty result, not by a cut frame. The limit
// applies to the message before escaping: the longest message, made of flag bytes alone, doubles
// in size on the wire and must still come through whole.
void TestSimUnit::frameRejectsBadLengths() {
    QVERIFY(frameMessage(Bytes{}).empty());
    QVERIFY(frameMessage(Bytes(kMaxMessageLength + 1, 0x7E)).empty());
    const Unframed u = unframe(toQ(frameMessage(Bytes(kMaxMessageLength, 0x7E))));
    QVERIFY(u.crcOk);
    QCOMPARE(u.message.size(), int(kMaxMessageLength));
}

void TestSimUnit::heartbeatBytes_data() {
    QTest::addColumn<bool>("gpsValid");
    QTest::addColumn<bool>("uatInit");
    QTest::addColumn<bool>("csaRequested");
    QTest::addColumn<bool>("utcOk");
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<int>("uplinks");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QByteArray>("bytes");
    // 53467 is 0xD0DB and goes out low byte first as DB D0. The counts are packed the other way
    // round, high byte first: 1 uplink shifted left by 11 plus 2 reports gives 0x0802, sent as 08
    // 02.
    QTest::newRow("known frame") << true << true << true << true << 53467u << 1 << 2
                                 << QByteArray::fromHex("008141DBD00802");
    // 0x1517F is 86399, the last second of a day, and needs 17 bits. The low 16 go out as 7F 51
    // and the seventeenth becomes bit 0x80 of the second status byte. The largest counts fill 5
    // and 10 bits: 31 * 2048 + 1023 is 0xFBFF, which leaves bit 0x0400 clear between them.
    QTest::newRow("timestamp bit 16, full counts")
        << false << false << false << false << 0x1517Fu << 31 << 1023
        << QByteArray::fromHex("0000807F51FBFF");
}

void TestSimUnit::heartbeatBytes() {
    QFETCH(bool, gpsValid);
    QFETCH(bool, uatInit);
    QFETCH(bool, csaRequested);
    QFETCH(bool, utcOk);
    QFETCH(uint, seconds);
    QFETCH(int, uplinks);
    QFETCH(int, reports);
    QFETCH(QByteArray, bytes);
    HeartbeatFields f;
    f.gpsPositionValid = gpsValid;
    f.uatInitialized = uatInit;
    f.csaRequested = csaRequested;
    f.utcOk = utcOk;
    f.secondsSinceMidnight = seconds;
    f.uplinkCount = uint8_t(uplinks);
    f.basicLongCount = uint16_t(reports);
    QCOMPARE(toQ(buildHeartbeat(f)), bytes);
}

// The first half fills each field with a value of its own and checks the offsets, so that two
// swapped fields or a wrong byte order show up. The second half checks that a running unit puts
// its state into the same places.
void TestSimUnit::unitStatusLayout() {
    UnitStatusFields f;
    f.gpsFix = '1';
    f.messageCounter = 0x1ABCDEF; // only 24 bits go out
    f.utcHour = 14;
    f.utcMinute = 5;
    f.word9 = 0x0A0B;
    f.hdopTimes10 = 17;
    f.word14 = 0x0E0F;
    f.long16 = 0x10111213;
    f.byte20 = 0x20;
    // Negative and extreme numbers in the arrays show whether the sign survives: -2 has to come
    // back as -2 and not as 65534.
    f.accel = {-2, 300, 16384};
    f.gyro = {-1, 2, -32768};
    f.matrix = {32768, -1, 0, 3, -32768, 5, 6, 7, 2147483647};
    f.accelBias = {-100, 0, 100};
    f.gyroBias = {7, -7, 32767};
    const QByteArray m = toQ(buildUnitStatus(f));
    QCOMPARE(m.size(), 81);
    QCOMPARE(uint8_t(m[0]), uint8_t(101));
    QCOMPARE(uint8_t(m[1]), uint8_t(45));
    QCOMPARE(m[3], '1');
    // The top byte of the 32-bit field is cut off: 0x1ABCDEF leaves 0xABCDEF, sent as EF CD AB.
    QCOMPARE(le(m, 4, 3), 0xABCDEFu);
    QCOMPARE(uint8_t(m[7]), uint8_t(14));
    QCOMPARE(uint8_t(m[8]), uint8_t(5));
    QCOMPARE(le(m, 9, 2), 0x0A0Bu);
    QCOMPARE(uint8_t(m[11]), uint8_t(7));
    QCOMPARE(le(m, 12, 2), 17u);
    QCOMPARE(le(m, 14, 2), 0x0E0Fu);
    QCOMPARE(le(m, 16, 4), 0x10111213u);
    QCOMPARE(uint8_t(m[20]), uint8_t(0x20));
    // The arrays lie back to back: acceleration from byte 21, rotation from 27, nine matrix values
    // of 4 bytes from 33, then the two biases from 69 and 75, which end at 81, the length checked
    // above. A field inserted or widened moves all that follow it.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(le16s(m, 21 + 2 * i), int(f.accel[i]));
        QCOMPARE(le16s(m, 27 + 2 * i), int(f.gyro[i]));
        QCOMPARE(le16s(m, 69 + 2 * i), int(f.accelBias[i]));
        QCOMPARE(le16s(m, 75 + 2 * i), int(f.gyroBias[i]));
    }
    for (int i = 0; i < 9; ++i)
        QCOMPARE(le32s(m, 33 + 4 * i), f.matrix[i]);
    // 1.0 is 32768, or 0x8000, in a 32-bit integer, low byte first.
    QCOMPARE(m.mid(33, 4), QByteArray::fromHex("00800000")); // 1.0 as the host reads it

    // The unit's own status carries its state and the gravity of a level unit.
    Harness h(configWith(10, Scenario::Level));
    h.unit.state().accelBias = {11, -12, 13};
    h.unit.state().orientationMatrix = {0, kMatrixOne, 0, -kMatrixOne, 0, 0, 0, 0, kMatrixOne};
    // One simulated second in steps of 100 ms is just long enough for a single status message.
    h.run(1000, 100);
    const QList<QByteArray> status = h.messages(MsgKind::UnitStatus);
    QCOMPARE(status.size(), 1);
    const QByteArray s = status.first();
    QCOMPARE(s.size(), 81);
    QVERIFY(s[3] == '1' || s[3] == '2');
    QCOMPARE(le16s(s, 21), 0);
    QCOMPARE(le16s(s, 23), 0);
    QCOMPARE(le16s(s, 25), 4096); // 4096 counts per g
    // Elements 1 and 3 of the matrix, 4 bytes each after byte 33. Their opposite signs would
    // reveal a transposed matrix.
    QCOMPARE(le32s(s, 33 + 4), kMatrixOne);
    QCOMPARE(le32s(s, 33 + 12), -kMatrixOne);
    QCOMPARE(le16s(s, 71), -12);
}

// The clock starts half a second before midnight. The time must be cut down to the whole second,
// since rounding up would give 86400, which is not a second of the day.
void TestSimUnit::timeComesFromUtcClock() {
    Harness h(configWith(), QTime(23, 59, 59, 500));
    h.run(1000, 1000);
    // value(0) gives an empty array if no message was sent, so the size check below fails cleanly
    // where indexing would run past the end of the list.
    const QByteArray hb = h.messages(MsgKind::Heartbeat).value(0);
    const QByteArray st = h.messages(MsgKind::UnitStatus).value(0);
    QCOMPARE(hb.size(), 7);
    // Puts the 17-bit timestamp together again: 0x80 shifted left by 9 is 0x10000, added to the
    // low 16 bits. The expected value is 23 * 3600 + 59 * 60 + 59.
    QCOMPARE(le(hb, 3, 2) | ((uint8_t(hb[2]) & 0x80u) << 9), 86399u);
    QCOMPARE(uint8_t(hb[1]), uint8_t(0x81)); // GPS position valid, UAT initialized
    QVERIFY(uint8_t(hb[2]) & 0x01);          // UTC OK
    QCOMPARE(uint8_t(st[7]), uint8_t(23));
    QCOMPARE(uint8_t(st[8]), uint8_t(59));
}

void TestSimUnit::counterCountsEveryMessage_data() {
    QTest::addColumn<double>("drop");
    QTest::addColumn<double>("corrupt");
    QTest::addColumn<uint>("startCounter");
    QTest::newRow("clean") << 0.0 << 0.0 << 0u;
    QTest::newRow("drops") << 0.3 << 0.0 << 0u;
    QTest::newRow("bad crc") << 0.0 << 0.3 << 0u;
    QTest::newRow("drops and bad crc") << 0.1 << 0.1 << 0u;
    // The start is 64 messages short of 2^24. At 14 messages a second, ten attitudes and four
    // others, the counter wraps during the fifth second, well inside the run.
    QTest::newRow("24-bit wrap") << 0.0 << 0.0 << 0xFFFFC0u;
}

// Plays the receiving host and checks that the losses it works out from the status counters agree
// with two other accounts: what the unit emitted and what its fault sink reported.
void TestSimUnit::counterCountsEveryMessage() {
    QFETCH(double, drop);
    QFETCH(double, corrupt);
    QFETCH(uint, startCounter);
    SimConfig c = configWith();
    c.dropShare = drop;
    c.corruptCrcShare = corrupt;
    c.seed = 99;
    Harness h(c);
    h.unit.state().messageCounter = startCounter;
    // The fault log's account: each message dropped or corrupted, with the count including it.
    std::vector<uint32_t> faults;
    quint64 droppedFaults = 0;
    h.unit.setFaultSink([&](bool dropped, uint32_t count) {
        faults.push_back(count);
        droppedFaults += dropped ? 1 : 0;
    });
    h.run(30000, 100);
    QCOMPARE(droppedFaults, h.unit.stats().droppedFrames);

    // The host's view: messages with a good CRC in arrival order, status counters compared with
    // the messages seen since the previous status.
    quint64 lost = 0;
    // The counter value expected in the next status. A status sets it to its own counter, and each
    // good message, that status included, adds one. After a status with counter 13 and 13 more
    // messages it stands at 27. If only 11 arrived it stands at 25, and a counter of 27 means two
    // were lost.
    uint32_t sequence = 0;
    bool first = true;
    bool wrapped = false;
    int statusCount = 0;
    quint64 emittedAtFirst = 0, emittedAtLast = 0, receivedBetween = 0, receivedSinceFirst = 0;
    uint32_t firstCounter = 0, lastCounter = 0;
    for (int i = 0; i < h.datagrams.size(); ++i) {
        const Unframed u = unframe(h.datagrams[i]);
        QVERIFY(u.wellFormed);
        // A message with a bad CRC is skipped before anything is counted, so to the host it is as
        // lost as a dropped one.
        if (!u.crcOk)
            continue;
        if (kindOf(u.message) == MsgKind::UnitStatus) {
            const uint32_t counter = le(u.message, 4, 3);
            // The counter is the number of messages the unit emitted before this one.
            QCOMPARE(counter, uint32_t(startCounter + h.emittedAt[i] - 1) & 0xFFFFFFu);
            if (!first) {
                // The expected value is not cut to 24 bits, so a smaller counter can only mean a
                // wrap. That gap is left out of the sum, and the sequence goes on from the new
                // counter.
                if (counter >= sequence)
                    lost += counter - sequence;
                else
                    wrapped = true;
                // Taken before this status is itself counted below, so the number covers the first
                // status up to the message before this one. That matches the emitted difference in
                // size: with statuses at messages 14 and 28 and no loss, both are 14.
                receivedBetween = receivedSinceFirst;
                emittedAtLast = h.emittedAt[i];
                lastCounter = counter;
            } else {
                emittedAtFirst = h.emittedAt[i];
                firstCounter = counter;
            }
            first = false;
            sequence = counter;
            ++statusCount;
        }
        // Runs after the status branch has cleared the flag, so the first status counts as
        // received.
        if (!first)
            ++receivedSinceFirst;
        ++sequence;
    }
    // Thirty seconds bring 30 statuses at best. The lower bound leaves room for those lost to
    // faults and still ensures that the checks above ran often enough to mean something.
    QVERIFY(statusCount >= 10);
    QCOMPARE(wrapped, startCounter != 0);
    if (!wrapped) {
        // What the host counts as lost is exactly what never reached it in good shape.
        QCOMPARE(lost, emittedAtLast - emittedAtFirst - receivedBetween);
        QCOMPARE(lost > 0, drop > 0 || corrupt > 0);
        // The soak's reading of the fault log: the faults between two status messages whose
        // counters are C1 and C2 are those whose count N has C1 + 2 <= N <= C2.
        const auto between = std::count_if(faults.begin(), faults.end(), [&](uint32_t n) {
            // A fault's count includes the message itself, while a status counter does not. The
            // status with counter 13 is message 14, so the first message after it is 15, or C1 +
            // 2. The status with counter 27 is message 28, so the last one before it is 27, or C2.
            return n >= firstCounter + 2 && n <= lastCounter;
        });
        QCOMPARE(quint64(between), lost);
    }
}

// The extra values are appended only if there are any. Without an attitude the sentence keeps its
// five commas, so a reader that splits it still finds six fields, the last five empty.
void TestSimUnit::sentenceText_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("text");
    AttitudeFields turn{150, -23, 905, 0, 29, {}};
    AttitudeFields extra{-10, 20, 3599, -981, -30, {1, 0, -3}};
    QTest::newRow("attitude") << toQ(buildAttitudeSentence(turn))
                              << QByteArray("RPYL,150,-23,905,0,29");
    QTest::newRow("attitude with extras")
        << toQ(buildAttitudeSentence(extra)) << QByteArray("RPYL,-10,20,3599,-981,-30,1,0,-3");
    QTest::newRow("no attitude") << toQ(buildNoAttitudeSentence()) << QByteArray("RPYL,,,,,");
    QTest::newRow("pressure") << toQ(buildPressureSentence(95000, 1500, 0))
                              << QByteArray("PT,95000,1500,0");
    QTest::newRow("pressure below zero C")
        << toQ(buildPressureSentence(101325, -250, 7)) << QByteArray("PT,101325,-250,7");
}

void TestSimUnit::sentenceText() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, text);
    // The text follows the one-byte message number and must end with its last digit: comparing the
    // whole rest would catch a trailing newline or zero byte.
    QCOMPARE(uint8_t(message[0]), uint8_t(102));
    QCOMPARE(message.mid(1), text);
}

void TestSimUnit::ahrsStatusBytes() {
    // The fields follow the message number in the order given: 107 is 6B and the sequence 42 is
    // 2A.
    QCOMPARE(toQ(buildAhrsStatus({7, 42, 1, 1, 0, 1})), QByteArray::fromHex("6B072A01010001"));

    Harness h(configWith());
    // A number above 127 shows that the byte is treated as unsigned along the whole way. It would
    // read as -56 through a signed char, hence the casts in the checks.
    h.unit.state().ackSequence = 200;
    h.unit.state().selected1090Input = 1;
    h.run(1000, 100);
    const QList<QByteArray> status = h.messages(MsgKind::AhrsStatus);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first().size(), 7);
    QCOMPARE(uint8_t(status.first()[2]), uint8_t(200));
    QCOMPARE(uint8_t(status.first()[3]), uint8_t(1)); // application running
    QCOMPARE(uint8_t(status.first()[4]), uint8_t(2)); // filter normal
    QCOMPARE(uint8_t(status.first()[5]), uint8_t(1)); // GPS calibration good
    QCOMPARE(uint8_t(status.first()[6]), uint8_t(1));
}

// Angles are in tenths of a degree, as in the sentences: 150 is a bank of 15 degrees, and 30 a
// pitch swing of 3 degrees either way.
void TestSimUnit::scriptedFlight_data() {
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("roll");
    QTest::addColumn<int>("pitchAmplitude");
    QTest::addColumn<bool>("turning");
    QTest::newRow("turn") << Scenario::Turn << 150 << 30 << true;
    QTest::newRow("level") << Scenario::Level << 0 << 0 << false;
}

void TestSimUnit::scriptedFlight() {
    QFETCH(Scenario, scenario);
    QFETCH(int, roll);
    QFETCH(int, pitchAmplitude);
    QFETCH(bool, turning);
    Harness h(configWith(10, scenario));
    h.run(60000, 100);
    const QList<QByteArray> att = h.messages(MsgKind::Attitude);
    QCOMPARE(att.size(), 600);
    // The pitch limits start outside any value expected, so the first sentence replaces both. A
    // previous heading of -1 marks that there is nothing to compare with yet.
    int minPitch = 10000, maxPitch = -10000, headingAdvance = 0, previousHeading = -1;
    // The rate must stay the same for the whole minute, so the first one serves as reference for
    // the rest. It also predicts the heading: a rate of -29 would call for an advance of about 29
    // * 59.9, or 1737 tenths of a degree. The rate field is rounded to 0.1 degree per second, so
    // the real rate may be 0.05 off, which adds up to about 30 tenths over the minute.
    const int turnRate = fieldsOf(att.first()).value(5).toInt();
    for (const QByteArray& s : att) {
        const QStringList f = fieldsOf(s);
        QCOMPARE(f.size(), 6);
        QCOMPARE(f[1].toInt(), roll);
        QCOMPARE(f[4].toInt(), 0); // coordinated
        QCOMPARE(f[5].toInt(), turnRate);
        minPitch = qMin(minPitch, f[2].toInt());
        maxPitch = qMax(maxPitch, f[2].toInt());
        const int heading = f[3].toInt();
        QVERIFY(heading >= 0 && heading < 3600);
        // Carries the sum across north: from 3590 to 5 is a step of 15, not -3585. A heading that
        // moved left would show up as a step of nearly a full circle.
        if (previousHeading >= 0)
            headingAdvance += (heading - previousHeading + 3600) % 3600;
        previousHeading = heading;
    }
    // Reaching both limits exactly shows that the minute contains a full pitch swing and that its
    // peaks are not rounded away.
    QCOMPARE(maxPitch, pitchAmplitude);
    QCOMPARE(minPitch, -pitchAmplitude);
    if (turning) {
        // A right turn (heading increasing) goes out negative, which the painter draws right of
        // centre.
        QVERIFY2(turnRate <= -20 && turnRate >= -35, "about standard rate");
        QVERIFY(headingAdvance > 1500); // about half a circle in a minute
    } else {
        QCOMPARE(turnRate, 0);
    }
    // 599 steps of 0.1 s at the reported rate, within the rounding of the rate field.
    QVERIFY2(std::abs(headingAdvance + turnRate * 59.9) <= 0.05 * 10 * 59.9 + 1,
             qPrintable(QString::number(headingAdvance)));

    const QList<QByteArray> pt = h.messages(MsgKind::Pressure);
    QCOMPARE(pt.size(), 60);
    for (const QByteArray& s : pt) {
        const QStringList f = fieldsOf(s);
        QCOMPARE(f.size(), 4);
        QVERIFY(std::abs(f[1].toInt() - 95000) < 500);
        QCOMPARE(f[2].toInt(), 1500);
    }

    Harness blind(configWith(10, Scenario::NoAttitude));
    blind.run(1000, 100);
    for (const QByteArray& s : blind.messages(MsgKind::Attitude))
        QCOMPARE(s.mid(1, 6), QByteArray("RPYL,,"));
}

// The axes are forward, left and up. The accelerometer reads 1 g upwards when level, so raising
// the nose by 30 degrees moves sin 30 = 0.5 of it to the forward axis and leaves cos 30 on the up
// axis.
void TestSimUnit::sensorReadings_data() {
    QTest::addColumn<double>("roll");
    QTest::addColumn<double>("pitch");
    QTest::addColumn<double>("turnRate");
    QTest::addColumn<QVector<double>>("accel");
    QTest::addColumn<QVector<double>>("gyro");
    const double c30 = std::sqrt(3.0) / 2;
    QTest::newRow("level") << 0.0 << 0.0 << 0.0 << QVector<double>{0, 0, 1}
                           << QVector<double>{0, 0, 0};
    QTest::newRow("nose up") << 0.0 << 30.0 << 0.0 << QVector<double>{0.5, 0, c30}
                             << QVector<double>{0, 0, 0};
    // Right wing down: the left axis points up a little.
    QTest::newRow("right bank") << 30.0 << 0.0 << 0.0 << QVector<double>{0, 0.5, c30}
                                << QVector<double>{0, 0, 0};
    // Turning right is clockwise seen from above: negative about the up axis.
    QTest::newRow("right turn") << 30.0 << 0.0 << 4.0 << QVector<double>{0, 0.5, c30}
                                << QVector<double>{0, -2.0, -4.0 * c30};
}

void TestSimUnit::sensorReadings() {
    QFETCH(double, roll);
    QFETCH(double, pitch);
    QFETCH(double, turnRate);
    QFETCH(QVector<double>, accel);
    QFETCH(QVector<double>, gyro);
    FlightState s;
    s.rollDeg = roll;
    s.pitchDeg = pitch;
    s.turnRateDegS = turnRate;
    const SensorReadings r = sensorReadingsFor(s);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(std::abs(r.accelG[i] - accel[i]) < 1e-9, qPrintable(QString::number(i)));
        QVERIFY2(std::abs(r.gyroDegS[i] - gyro[i]) < 1e-9, qPrintable(QString::number(i)));
    }
}

namespace {
using ConfigPatch = std::function<void(SimConfig&)>;

// What a second of the unit's messages shows, by name.
QVariantMap observe(const Harness& h) {
    // A key is set only if its message arrived and is long enough, so a short status leaves out
    // the acceleration instead of reading past its end. The counts and the status length are
    // always set, as 0 when nothing came.
    QVariantMap m;
    const QList<QByteArray> attitudes = h.messages(MsgKind::Attitude);
    m["attitudes"] = attitudes.size();
    m["pressures"] = h.messages(MsgKind::Pressure).size();
    if (!attitudes.isEmpty())
        m["attitude"] = fieldsOf(attitudes.first()).mid(1).join(QLatin1Char(','));
    const QByteArray heartbeat = h.messages(MsgKind::Heartbeat).value(0);
    if (heartbeat.size() >= 2)
        m["gpsPositionValid"] = (uint8_t(heartbeat[1]) & 0x80) != 0;
    const QByteArray st = h.messages(MsgKind::UnitStatus).value(0);
    m["statusLength"] = st.size();
    if (st.size() >= 4) {
        m["revision"] = int(uint8_t(st[1]));
        m["gpsFix"] = QString(QChar(st[3]));
    }
    if (st.size() >= 27)
        m["accel"] = QVariantList{le16s(st, 21), le16s(st, 23), le16s(st, 25)};
    const QByteArray ahrs = h.messages(MsgKind::AhrsStatus).value(0);
    if (ahrs.size() >= 5) {
        m["image"] = int(uint8_t(ahrs[3]));
        m["filter"] = int(uint8_t(ahrs[4]));
    }
    return m;
}

// Converts a share of 1 g into the counts of the status message, rounded to the nearest whole
// count.
int g(double share) {
    return int(std::lround(4096 * share));
}
} // namespace

// A row names a change to the configuration and the observations it pins down. Some also list what
// must stay the same, such as the status length without a GPS fix.
void TestSimUnit::heldStates_data() {
    QTest::addColumn<ConfigPatch>("patch");
    QTest::addColumn<QVariantMap>("expected");
    const double deg = gdl90::kDegToRad;
    QTest::newRow("level, nothing held")
        << ConfigPatch([](SimConfig& c) { c.scenario = Scenario::Level; })
        << QVariantMap{{"attitudes", 10},
                       {"pressures", 1},
                       {"attitude", "0,0,900,0,0"},
                       {"statusLength", 81},
                       {"revision", 45},
                       {"gpsFix", "2"},
                       {"gpsPositionValid", true},
                       {"accel", QVariantList{0, 0, 4096}},
                       {"image", 1},
                       {"filter", 2}};
    // In the turn too: the held attitude wins, without turn rate or slip.
    QTest::newRow("held attitude")
        << ConfigPatch([](SimConfig& c) {
               // Works out to 357, -709 and 4018 counts: the raised nose shows on the forward
               // axis, and the bank to the left makes the left axis negative. The acceleration
               // must follow the held attitude, not the scripted one.
               c.holdAttitude = true;
               c.heldRollDeg = -10;
               c.heldPitchDeg = 5;
               c.heldHeadingDeg = 123.4;
           })
        << QVariantMap{{"attitude", "-100,50,1234,0,0"},
                       {"accel", QVariantList{g(std::sin(5 * deg)),
                                              g(std::sin(-10 * deg) * std::cos(5 * deg)),
                                              g(std::cos(-10 * deg) * std::cos(5 * deg))}}};
    QTest::newRow("filter status 0")
        << ConfigPatch([](SimConfig& c) { c.heldFilterStatus = 0; }) << QVariantMap{{"filter", 0}};
    QTest::newRow("filter status 1")
        << ConfigPatch([](SimConfig& c) { c.heldFilterStatus = 1; }) << QVariantMap{{"filter", 1}};
    QTest::newRow("no GPS fix") << ConfigPatch([](SimConfig& c) {
        c.noGpsFix = true;
    }) << QVariantMap{{"gpsFix", "0"}, {"gpsPositionValid", false}, {"statusLength", 81}};
    // The status then takes a shorter form with its own revision number. It ends at byte 11,
    // before the place of the HDOP value at byte 12.
    QTest::newRow("no HDOP") << ConfigPatch([](SimConfig& c) { c.noHdop = true; })
                             << QVariantMap{{"statusLength", 11}, {"revision", 44}};
    QTest::newRow("boot image") << ConfigPatch([](SimConfig& c) { c.bootImage = true; })
                                << QVariantMap{{"image", 0}, {"filter", 2}};
    QTest::newRow("no attitude sentences")
        << ConfigPatch([](SimConfig& c) { c.noAttitudeSentences = true; })
        << QVariantMap{{"attitudes", 0}, {"pressures", 1}, {"statusLength", 81}};
}

void TestSimUnit::heldStates() {
    QFETCH(ConfigPatch, patch);
    QFETCH(QVariantMap, expected);
    SimConfig c = configWith();
    patch(c);
    Harness h(c);
    h.run(1000, 100);
    const QVariantMap got = observe(h);
    // Goes through the expected keys only, so a row may leave out what it doesn't care about. The
    // failure text prints the value both as a string and as a list, because a list gives an empty
    // string.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + got.value(it.key()).toString() + " " +
                            got.value(it.key()).toStringList().join(",")));
}

void TestSimUnit::restartStartsAgain_data() {
    QTest::addColumn<bool>("bootImage");
    QTest::newRow("application") << false;
    QTest::newRow("held in the boot image") << true;
}

// After a restart the counter counts from 0, the schedule and the flight start again, the
// acknowledged sequence is gone and the unit runs the image it starts in.
void TestSimUnit::restartStartsAgain() {
    QFETCH(bool, bootImage);
    SimConfig c = configWith();
    c.bootImage = bootImage;
    Harness h(c);
    h.run(5000, 100);
    const int before = h.datagrams.size();
    const QList<QByteArray> firstAttitudes = h.messages(MsgKind::Attitude);
    h.unit.state().ackSequence = 9;
    // Sets the opposite of the image the unit starts in, so the check at the end passes only if
    // the restart puts it back.
    h.unit.state().imageRunning = bootImage ? 1 : 0; // as a boot switch would leave it
    h.unit.restart();
    // The clock goes on from 5100 ms, which becomes the new origin of the schedule. The
    // once-a-second messages fall at 6100, 7100, 8100 and 9100, and the next would be due at
    // 10100, after the end of the run.
    h.run(10000, 100, 5100);

    int sinceRestart = 0;
    QList<uint32_t> counters;
    QList<QByteArray> attitudes, ahrs;
    QList<qint64> firstAt;
    for (int i = before; i < h.datagrams.size(); ++i) {
        const QByteArray m = unframe(h.datagrams[i]).message;
        if (kindOf(m) == MsgKind::UnitStatus) {
            // The number of messages since the restart, as the unit counts them.
            QCOMPARE(le(m, 4, 3), uint32_t(sinceRestart));
            counters << le(m, 4, 3);
        }
        if (kindOf(m) == MsgKind::Attitude)
            attitudes << m;
        if (kindOf(m) == MsgKind::AhrsStatus)
            ahrs << m;
        if (sinceRestart == 0)
            firstAt << h.sentAtMs[i];
        ++sinceRestart;
    }
    QCOMPARE(counters.size(), 4);            // at 1, 2, 3 and 4 s after the restart
    QCOMPARE(firstAt.first(), qint64(5200)); // the first attitude, a period after the restart
    // Equal sentences show that the flight itself began anew, since the heading would otherwise
    // have moved on by five seconds of turning.
    QCOMPARE(attitudes.first(), firstAttitudes.first());
    QCOMPARE(uint8_t(ahrs.first()[2]), uint8_t(0));
    QCOMPARE(uint8_t(ahrs.first()[3]), uint8_t(bootImage ? 0 : 1));
}

// The first tick only sets the origin and sends nothing, which is why ticks from 0 to 1000 give
// ten attitudes and not eleven.
void TestSimUnit::schedule_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<QList<qint64>>("ticks");
    QTest::addColumn<int>("attitudes");
    QTest::addColumn<int>("perSecond");
    QList<qint64> every100;
    for (qint64 t = 0; t <= 1000; t += 100)
        every100 << t;
    QList<qint64> every10;
    for (qint64 t = 0; t <= 3000; t += 10)
        every10 << t;
    QTest::newRow("one second") << 10.0 << every100 << 10 << 1;
    // A tick that comes a second late sends all that fell due in between.
    QTest::newRow("late tick catches up") << 10.0 << QList<qint64>{0, 1000} << 10 << 1;
    QTest::newRow("20 Hz, fine ticks, 3 s") << 20.0 << every10 << 60 << 3;
    // A period of 400 ms fits seven times into 3 s: the seventh falls at 2800 and the eighth would
    // come at 3200.
    QTest::newRow("2.5 Hz, 3 s") << 2.5 << every10 << 7 << 3;
    // After a gap this long the backlog is given up: one message of each kind goes out, not a
    // burst of a hundred attitudes.
    QTest::newRow("stalled 10 s skips") << 10.0 << QList<qint64>{0, 10000} << 1 << 1;
    // Due times count from the first tick, not from zero. By 5999 nine attitudes are due, and the
    // tenth comes at 6000 together with the once-a-second messages.
    QTest::newRow("offset origin") << 10.0 << QList<qint64>{5000, 5999, 6000} << 10 << 1;
}

void TestSimUnit::schedule() {
    QFETCH(double, rate);
    QFETCH(QList<qint64>, ticks);
    QFETCH(int, attitudes);
    QFETCH(int, perSecond);
    Harness h(configWith(rate));
    for (qint64 t : ticks)
        h.unit.tick(t);
    QCOMPARE(h.messages(MsgKind::Attitude).size(), attitudes);
    QCOMPARE(h.messages(MsgKind::Heartbeat).size(), perSecond);
    QCOMPARE(h.messages(MsgKind::UnitStatus).size(), perSecond);
    QCOMPARE(h.messages(MsgKind::Pressure).size(), perSecond);
    QCOMPARE(h.messages(MsgKind::AhrsStatus).size(), perSecond);
    // No message may fall outside the five known kinds, so the total below accounts for everything
    // sent.
    QCOMPARE(h.messages(MsgKind::Other).size(), 0);
    // One frame per datagram, each a whole frame.
    QCOMPARE(h.datagrams.size(), attitudes + 4 * perSecond);
}

void TestSimUnit::dropShare_data() {
    QTest::addColumn<double>("share");
    QTest::newRow("none") << 0.0;
    QTest::newRow("10%") << 0.1;
    QTest::newRow("half") << 0.5;
    QTest::newRow("all") << 1.0;
}

void TestSimUnit::dropShare() {
    QFETCH(double, share);
    SimConfig c = configWith(100);
    // 100 attitudes a second for a minute, with the four others, make about 6240 messages, enough
    // for the measured share to settle well within the 0.03 allowed.
    c.dropShare = share;
    c.seed = 1234;
    Harness a(c), b(c);
    a.run(60000, 10);
    b.run(60000, 10);
    // Dropped messages are counted here too, so the number stays above 6000 even when nothing is
    // sent, and the division below has no zero to fear.
    const quint64 messages = a.unit.stats().messages;
    QVERIFY(messages > 6000);
    const double dropped = 1.0 - double(a.datagrams.size()) / double(messages);
    QVERIFY2(std::abs(dropped - share) < 0.03, qPrintable(QString::number(dropped)));
    QCOMPARE(a.unit.stats().droppedFrames, messages - quint64(a.datagrams.size()));
    QCOMPARE(a.datagrams, b.datagrams); // same seed, same losses

    // With none or all dropped there is nothing left to chance, and two seeds would give equal
    // lists. Only the shares in between can tell seeds apart.
    if (share > 0 && share < 1) {
        c.seed = 4321;
        Harness other(c);
        other.run(60000, 10);
        QVERIFY(other.datagrams != a.datagrams);
    }
}

void TestSimUnit::splitPiecesRejoin() {
    SimConfig c = configWith();
    Harness whole(c);
    c.split = true;
    c.seed = 5;
    Harness split(c);
    whole.run(5000, 100);
    split.run(5000, 100);
    QVERIFY(!whole.datagrams.isEmpty());
    // Every frame goes out as exactly two pieces, so piece 2i and the one after it belong to frame
    // i.
    QCOMPARE(split.datagrams.size(), 2 * whole.datagrams.size());
    QSet<int> cuts;
    for (int i = 0; i < whole.datagrams.size(); ++i) {
        const QByteArray& head = split.datagrams[2 * i];
        const QByteArray& tail = split.datagrams[2 * i + 1];
        QVERIFY(!head.isEmpty());
        QVERIFY(!tail.isEmpty());
        QCOMPARE(head + tail, whole.datagrams[i]);
        cuts.insert(head.size());
    }
    // The cut has to move about. A cut at one fixed offset would rejoin just as well but give a
    // single size.
    QVERIFY(cuts.size() > 3);
}

void TestSimUnit::corruptCrc_data() {
    QTest::addColumn<double>("share");
    QTest::newRow("all") << 1.0;
    QTest::newRow("30%") << 0.3;
}

void TestSimUnit::corruptCrc() {
    QFETCH(double, share);
    SimConfig c = configWith(100);
    Harness clean(c);
    c.corruptCrcShare = share;
    c.seed = 77;
    Harness bad(c);
    clean.run(30000, 10);
    bad.run(30000, 10);
    // A corrupted frame is still sent, so both lists have the same length and can be compared
    // index by index.
    QCOMPARE(bad.datagrams.size(), clean.datagrams.size());
    int corrupted = 0;
    for (int i = 0; i < bad.datagrams.size(); ++i) {
        const Unframed u = unframe(bad.datagrams[i]);
        // The altered CRC must be escaped like a good one, or a flag byte in it would break the
        // frame apart and the fault would no longer be one of the CRC alone.
        QVERIFY(u.wellFormed);
        // Only the CRC differs: the message itself is what the clean unit sent.
        QCOMPARE(u.message, unframe(clean.datagrams[i]).message);
        if (!u.crcOk)
            ++corrupted;
    }
    // The unit's own count must match exactly, which also means that no corrupted CRC came out
    // equal to the right one.
    QCOMPARE(quint64(corrupted), bad.unit.stats().corruptedFrames);
    const double measured = double(corrupted) / bad.datagrams.size();
    QVERIFY2(std::abs(measured - share) < 0.03, qPrintable(QString::number(measured)));
}

// Supplies a main with a QCoreApplication and no GUI, so the test runs without a display. The moc
// output is included after it because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestSimUnit)
#include "tst_simunit.moc"
