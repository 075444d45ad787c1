// The receiver's link: the time rules at their boundaries against an injected clock, the UDP path
// on loopback (de-framing, the unit's address, commands back to it, the sender rule, the receive
// buffer, a port in use, suspend and resume), and destruction while the worker threads wait.
#include "gdl90base.h"
#include "gdl90frame.h"
#include "simmessages.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {
const QByteArray kHeartbeatFrame = QByteArray::fromHex("7E008141DBD00802B38B7E");
const QByteArray kHeartbeat = QByteArray::fromHex("008141DBD00802");
// A second message (ID 0, one byte) with its CRC, framed.
const QByteArray kShortFrame = QByteArray::fromHex("7E000000"
                                                   "7E");
constexpr TimeMs kT0 = 1700000000000;

// Collects the debug messages of the process while it lives.
class MessageCapture {
public:
    MessageCapture() {
        Lines().clear();
        Origins().clear();
        previous = qInstallMessageHandler(&MessageCapture::Handle);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    int Count(const QString& prefix) const {
        QMutexLocker lock(&Mutex());
        int n = 0;
        for (const QString& l : Lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // "file:line function" of the first message with this prefix.
    QString Origin(const QString& prefix) const {
        QMutexLocker lock(&Mutex());
        for (int i = 0; i < Lines().size(); ++i)
            if (Lines()[i].startsWith(prefix))
                return Origins()[i];
        return QString();
    }

private:
    static QStringList& Lines() {
        static QStringList lines;
        return lines;
    }
    static QStringList& Origins() {
        static QStringList origins;
        return origins;
    }
    static QMutex& Mutex() {
        static QMutex m;
        return m;
    }
    static void Handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
        QMutexLocker lock(&Mutex());
        Lines() << text;
        Origins() << QStringLiteral("%1:%2 %3")
                         .arg(QString::fromUtf8(context.file ? context.file : ""))
                         .arg(context.line)
                         .arg(QString::fromUtf8(context.function ? context.function : ""));
    }
    QtMessageHandler previous;
};

void Send(QUdpSocket& from, const QByteArray& bytes, quint16 port) {
    QCOMPARE(from.writeDatagram(bytes, QHostAddress::LocalHost, port), qint64(bytes.size()));
}

QByteArray Receive(QUdpSocket& s) {
    QByteArray b(int(s.pendingDatagramSize()), '\0');
    s.readDatagram(b.data(), b.size());
    return b;
}

void Command(CGDL90Base& gdl, QByteArray bytes) {
    gdl.SendUDPData(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

// The unit's own AHRS status message, framed, acknowledging the given sequence number.
QByteArray UnitStatusFrame(uint8_t ack = 0) {
    sim::AhrsStatusFields f;
    f.firmwareVersion = 12;
    f.ackSequence = ack;
    const std::vector<uint8_t> frame = sim::frameMessage(sim::buildAhrsStatus(f));
    return QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
}

// A command frame as the command channel writes it (COBS, one run, no zero in the record),
// whose record carries the sequence number and, for the test's own reading, a label.
QByteArray CommandFrame(uint8_t sequence, const QByteArray& label) {
    const QByteArray record = QByteArray("\x10\x01") + char(sequence) + label;
    return char(record.size() + 1) + record + '\0';
}
} // namespace

class LinkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void timeBoundaries_data();
    void timeBoundaries();
    void datagramsAndCommands();
    void burstReadInFull();
    void batchKeepsEachSender();
    void largestDatagramReadWhole();
    void poolRunsDryWithinABatch();
    void senderRule_data();
    void senderRule();
    void receiveBuffer();
    void portInUse();
    void suspendAndResume();
    void destructionWhileWaiting_data();
    void destructionWhileWaiting();
};

void LinkTest::initTestCase() {
    unsigned char one[1] = {0x00};
    CrcInit();
    // kShortFrame carries the CRC of the single byte 00.
    QCOMPARE(CrcCompute(one, 1), uint16_t(0));
}

void LinkTest::timeBoundaries_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("expected");
    const struct {
        const char* rule;
        qint64 elapsed;
        bool expected;
    } rows[] = {
        {"alive", 0, true},       {"alive", 3000, true},     {"alive", 3001, false},
        {"fisb", 10000, true},    {"fisb", 10001, false},    {"map", 250, false},
        {"map", 251, true},       {"blink", 800, false},     {"blink", 801, true},
        {"reopen", 1000, false},  {"reopen", 1999, false},   {"reopen", 2000, true},
        {"attitude", 2000, true}, {"attitude", 2001, false},
    };
    for (const auto& r : rows)
        QTest::addRow("%s %lld", r.rule, r.elapsed) << QString(r.rule) << r.elapsed << r.expected;
}

// Each rule is driven once at kT0 and once `elapsed` later: `expected` is its answer then (for
// "reopen", whether the second call opened the port again).
void LinkTest::timeBoundaries() {
    QFETCH(QString, rule);
    QFETCH(qint64, elapsed);
    QFETCH(bool, expected);

    CGDL90 gdl(0);
    TimeMs now = kT0;
    gdl.SetClock([&now] { return now; });
    const TimeMs later = kT0 + elapsed;

    if (rule == "alive") {
        gdl.alive = !expected;
        gdl.lastMessageTime = kT0;
        gdl.utcHour = 12;
        gdl.utcMinute = 34;
        gdl.UpdateLinkFlags(later);
        QCOMPARE(gdl.IsAlive(), expected);
        unsigned char hour = 0, minute = 99;
        QCOMPARE(gdl.GetGPSUTCTime(hour, minute), expected);
        QCOMPARE(int(hour), expected ? 12 : 255);
        QCOMPARE(int(minute), expected ? 34 : 0);
    } else if (rule == "fisb") {
        gdl.fisbActive = !expected;
        gdl.lastUplinkTime = kT0;
        gdl.UpdateLinkFlags(later);
        QCOMPARE(gdl.IsFISBActive(), expected);
    } else if (rule == "map" || rule == "blink") {
        auto pace = [&] {
            return rule == "map" ? gdl.IsTimeToUpdateMap() : gdl.TimeToBlinkNonAliveIcon();
        };
        gdl.lastMapUpdateTime = 0;
        QVERIFY(pace());
        QVERIFY(!pace()); // at most once per interval
        now = later;
        QCOMPARE(pace(), expected);
    } else if (rule == "reopen") {
        gdl.ReopenPort();
        const auto* first = gdl.udpSocket;
        QVERIFY(first);
        QVERIFY(gdl.BoundPort() != 0);
        now = later;
        gdl.ReopenPort();
        QCOMPARE(gdl.udpSocket != first, expected);
        QVERIFY(gdl.BoundPort() != 0);
    } else if (rule == "attitude") {
        gdl.lastAttitudeTime = kT0;
        now = later;
        QCOMPARE(gdl.IsAttitudeValid(), expected);
    } else {
        QFAIL("unknown rule");
    }
}

void LinkTest::datagramsAndCommands() {
    CGDL90 gdl(0);
    QVERIFY(gdl.OpenPort());
    const quint16 port = gdl.BoundPort();
    QVERIFY(port != 0);
    QUdpSocket unit;
    QVERIFY(unit.bind(QHostAddress(QHostAddress::LocalHost), 0));
    MessageCapture log;

    Command(gdl, "early"); // no unit yet: goes nowhere, not even as a failed write
    QCoreApplication::processEvents();
    QVERIFY(!gdl.peerKnown);

    // A frame split over two datagrams, the second also carrying a whole frame.
    Send(unit, kHeartbeatFrame.left(5), port);
    Send(unit, kHeartbeatFrame.mid(5) + kShortFrame, port);
    QTRY_COMPARE(gdl.QueuedMessageCount(), 2);
    GDL90Message m;
    gdl.GetMessage(m);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.data), m.length), kHeartbeat);
    gdl.GetMessage(m);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.data), m.length), QByteArray(1, '\0'));
    // Decoded, but a sender of other GDL90 only is not the unit and gets no command.
    QVERIFY(!gdl.peerKnown);
    QVERIFY(gdl.peerAddress.isEqual(QHostAddress::LocalHost));
    QCOMPARE(gdl.peerPort, unit.localPort());
    Command(gdl, "not to a sender that is not the unit");

    // The unit's own status message makes it the unit.
    Send(unit, UnitStatusFrame(), port);
    QTRY_COMPARE(gdl.QueuedMessageCount(), 1);
    gdl.GetMessage(m);
    QVERIFY(gdl.peerKnown);
    Command(gdl, "first");
    QTRY_VERIFY(unit.hasPendingDatagrams());
    QCOMPARE(Receive(unit), QByteArray("first"));

    // Neither reading nor writing waits for this thread's event loop: while it is blocked, a
    // datagram is de-framed and a command written from another thread leaves.
    Send(unit, kHeartbeatFrame, port);
    QElapsedTimer blocked;
    blocked.start();
    while (gdl.QueuedMessageCount() == 0 && blocked.elapsed() < 5000)
        QThread::msleep(1);
    QCOMPARE(gdl.QueuedMessageCount(), 1);
    std::thread sender([&gdl] { Command(gdl, "from a thread"); });
    sender.join();
    QVERIFY(unit.waitForReadyRead(5000));
    QCOMPARE(Receive(unit), QByteArray("from a thread"));
    QVERIFY(!unit.hasPendingDatagrams());
    QCOMPARE(log.Count("Socket error"), 0);
}

// Several times the datagrams that the socket thread reads between two turns of its queued
// writes: none is left behind.
void LinkTest::burstReadInFull() {
    CGDL90 gdl(0);
    QVERIFY(gdl.OpenPort());
    QUdpSocket unit;
    constexpr int kBurst = 200; // well within the smallest receive buffer a system gives
    for (int i = 0; i < kBurst; ++i)
        Send(unit, kHeartbeatFrame, gdl.BoundPort());
    QTRY_COMPARE(gdl.QueuedMessageCount(), kBurst);
    QCOMPARE(gdl.ReceivedDatagrams(), uint64_t(kBurst));
}

// Datagrams of two senders sent back to back wait in the socket together and are read in
// batches: each keeps its own sender, so the unit's are decoded and the other's are not.
void LinkTest::batchKeepsEachSender() {
    CGDL90 gdl(0);
    QVERIFY(gdl.OpenPort());
    const quint16 port = gdl.BoundPort();
    QUdpSocket unit, other;
    QVERIFY(unit.bind(QHostAddress("127.0.0.1"), 0));
    QVERIFY(other.bind(QHostAddress("127.0.0.4"), 0));
    Send(unit, UnitStatusFrame(), port);
    QTRY_COMPARE(gdl.QueuedMessageCount(), 1);
    constexpr int kEach = 100;
    for (int i = 0; i < kEach; ++i) {
        Send(other, kHeartbeatFrame, port);
        Send(unit, kShortFrame, port);
    }
    QTRY_COMPARE(gdl.ReceivedDatagrams(), uint64_t(1 + 2 * kEach));
    QCOMPARE(gdl.ForeignDatagrams(), uint32_t(kEach));
    QCOMPARE(gdl.QueuedMessageCount(), 1 + kEach);
    GDL90Message m;
    gdl.GetMessage(m); // the unit's status message
    for (int i = 0; i < kEach; ++i) {
        gdl.GetMessage(m);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.data), m.length), QByteArray(1, '\0'));
    }
    QVERIFY(gdl.peerAddress.isEqual(unit.localAddress()));
    QCOMPARE(gdl.peerPort, unit.localPort());
}

// A datagram of the largest size UDP carries over IPv4, its one frame at the very end, is read
// whole: cut short to a smaller buffer, the frame would be lost or fail its CRC.
void LinkTest::largestDatagramReadWhole() {
    CGDL90 gdl(0);
    QVERIFY(gdl.OpenPort());
    QUdpSocket unit;
    const QByteArray datagram = QByteArray(65507 - kHeartbeatFrame.size(), '\x55') + kHeartbeatFrame;
    Send(unit, datagram, gdl.BoundPort());
    QTRY_COMPARE(gdl.QueuedMessageCount(), 1);
    GDL90Message m;
    gdl.GetMessage(m);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(m.data), m.length), kHeartbeat);
    QCOMPARE(gdl.counters.mismatchedCrcs.load(), 0u);
    QCOMPARE(gdl.counters.socketErrors.load(), 0u);
}

// A datagram with more frames than the pool has buffers. A batch's frames wake the decode loop
// once, at the batch's end; the frame that finds the pool empty must wake it at once, or the
// socket thread waits for buffers that only the sleeping decode loop frees, until its
// four-second silence ends.
void LinkTest::poolRunsDryWithinABatch() {
    CGDL90 gdl(0);
    QVERIFY(gdl.OpenPort());
    gdl.Start();
    // Asleep, the decode loop takes nothing until it is woken.
    QTRY_VERIFY(gdl.DecodeLoopWaiting());
    QUdpSocket unit;
    constexpr int kFrames = kMessagePoolSize + 2000;
    Send(unit, kHeartbeatFrame.repeated(kFrames), gdl.BoundPort());
    QTRY_COMPARE_WITH_TIMEOUT(gdl.messageCount.load(), uint32_t(kFrames), 3000);
    QCOMPARE(gdl.droppedFrames.load(), 0u);
}

// Each row is a script of datagrams "sender@ms:kind>holder": who sends what at which time of
// the injected clock, and whose datagrams are decoded afterwards; a "*" after the holder when it
// is the unit and receives commands. Kinds: "o" other GDL90 (a heartbeat), "u" the unit's own
// AHRS status message, "a" that message acknowledging the last command written, "s" it split
// over two datagrams. a1 and a2 share one address, as do b1 and b2; f, a device that
// rebroadcasts GDL90, has a third.
void LinkTest::senderRule_data() {
    QTest::addColumn<QString>("script");
    QTest::newRow("foreign sender first: decoded until the unit is heard, never commanded")
        << "f@0:o>f f@50:o>f a1@100:u>a1* f@150:o>a1* a1@200:o>a1* f@4000:o>a1* f@9000:o>a1*";
    QTest::newRow("foreign sender during the unit")
        << "a1@0:u>a1* f@10:o>a1* a1@20:o>a1* f@30:o>a1* a1@2000:u>a1* f@2100:o>a1*";
    QTest::newRow("foreign sender after the unit fell silent")
        << "a1@0:u>a1* f@3001:o>a1* f@6000:o>a1* b1@6001:u>b1* f@9002:o>b1*";
    QTest::newRow("the unit restarts on a new port")
        << "a1@0:u>a1* a2@100:o>a2* a2@200:u>a2* f@300:o>a2* a1@400:o>a1*";
    QTest::newRow("two units: the first keeps the link, and takes it back")
        << "a1@0:u>a1* b1@10:u>a1* b1@3001:u>b1* b2@3002:o>b2* a1@3003:o>a1* b1@3004:u>a1* "
           "b1@6004:u>b1*";
    QTest::newRow("two units: the acknowledged one takes the link back")
        << "a1@0:u>a1* b1@3001:u>b1* b1@3100:a>b1* a1@3200:u>b1* a1@6101:u>a1* b2@6102:o>b2* "
           "a1@6103:a>b2*";
    // "s": the unit's status message split over two datagrams, de-framed whole.
    QTest::newRow("the unit's status split over two datagrams")
        << "a1@0:o>a1 a1@100:s>a1* f@200:o>a1* f@300:u>a1* a1@400:o>a1*";
    QTest::newRow("before any unit: the first sender until it falls silent")
        << "f@0:o>f b1@100:o>f b1@3001:o>b1 a1@3002:u>a1* b1@3003:o>a1*";
}

void LinkTest::senderRule() {
    QFETCH(QString, script);
    CGDL90 gdl(0);
    std::atomic<TimeMs> now{kT0};
    gdl.SetClock([&now] { return now.load(); });
    QVERIFY(gdl.OpenPort());
    const quint16 port = gdl.BoundPort();
    std::map<QString, std::unique_ptr<QUdpSocket>> senders;
    const std::pair<const char*, const char*> addresses[] = {
        {"a1", "127.0.0.1"}, {"a2", "127.0.0.1"}, {"b1", "127.0.0.2"},
        {"b2", "127.0.0.2"}, {"f", "127.0.0.4"}};
    for (const auto& a : addresses) {
        auto& socket = senders[a.first];
        socket = std::make_unique<QUdpSocket>();
        QVERIFY(socket->bind(QHostAddress(a.second), 0));
    }
    MessageCapture log;
    std::set<QString> dropped;
    int queued = 0;
    uint32_t foreign = 0;
    uint8_t sequence = 0;
    for (const QString& step : script.split(' ')) {
        const QRegularExpressionMatch m =
            QRegularExpression("^(\\w+)@(\\d+):([ouas])>(\\w+)(\\*?)$").match(step);
        QVERIFY2(m.hasMatch(), qPrintable(step));
        QUdpSocket& from = *senders.at(m.captured(1));
        QUdpSocket& holder = *senders.at(m.captured(4));
        const bool commanded = !m.captured(5).isEmpty();
        now = kT0 + m.captured(2).toLongLong();
        const QString kind = m.captured(3);
        // Whole frames from every sender: a dropped one that was parsed all the same would show
        // in the count of queued messages.
        const bool taken = &from == &holder;
        const QByteArray frame =
            kind == "o" ? kHeartbeatFrame : UnitStatusFrame(kind == "a" ? sequence : 0);
        if (kind == "s") {
            Send(from, frame.left(4), port);
            Send(from, frame.mid(4), port);
        } else {
            Send(from, frame, port);
        }
        if (taken) {
            ++queued;
            QTRY_COMPARE(gdl.QueuedMessageCount(), queued);
        } else {
            ++foreign;
            QTRY_COMPARE(gdl.ForeignDatagrams(), foreign);
            dropped.insert(m.captured(1));
        }
        QVERIFY2(gdl.peerAddress.isEqual(holder.localAddress()), qPrintable(step));
        QCOMPARE(gdl.peerPort, holder.localPort());
        QCOMPARE(gdl.peerKnown.load(), commanded);

        // Commands go to the unit, and to no one else; none while the holder is not the unit
        // (a command written then would arrive before the next one its receiver expects).
        const QByteArray command = CommandFrame(++sequence, step.toLatin1());
        Command(gdl, command);
        if (commanded) {
            QVERIFY2(holder.waitForReadyRead(5000), qPrintable(step));
            QCOMPARE(Receive(holder), command);
        }
        for (auto& s : senders)
            QVERIFY2(!s.second->hasPendingDatagrams(), qPrintable(s.first));
    }
    QCOMPARE(gdl.QueuedMessageCount(), queued);
    QCOMPARE(log.Count("Ignoring datagrams from"), int(dropped.size())); // one line per sender
}

// The socket asks for 8 MiB of receive buffer, at least 1 MiB of it granted where the system's
// ceiling allows that; the system may grant less when its ceiling is lower (a line says so, once).
void LinkTest::receiveBuffer() {
    QFile limit("/proc/sys/net/core/rmem_max");
    if (!limit.open(QIODevice::ReadOnly))
        QSKIP("the system's receive buffer ceiling is not known here");
    const qint64 ceiling = limit.readAll().trimmed().toLongLong();
    CGDL90 gdl(0);
    QVERIFY(gdl.OpenPort());
    if (ceiling >= 1 << 20)
        QVERIFY2(gdl.ReceiveBufferBytes() >= 1 << 20, qPrintable(QString::number(gdl.ReceiveBufferBytes())));
    else
        QVERIFY(gdl.ReceiveBufferBytes() > 0 && gdl.ReceiveBufferBytes() < 1 << 20);
}

void LinkTest::portInUse() {
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::Any, 0, QUdpSocket::DontShareAddress));
    const quint16 port = holder.localPort();
    MessageCapture log;
    CGDL90 gdl(port);
    TimeMs now = kT0;
    gdl.SetClock([&now] { return now; });
    QVERIFY(gdl.OpenPort()); // true whatever the bind gave
    QTRY_COMPARE(log.Count("Socket error"), 1);
    // Diagnostics name where they come from, in every build type.
    const QString origin = log.Origin("Socket error");
    QVERIFY2(origin.contains("link.cpp:") && origin.contains("handleSocketError"),
             qPrintable(origin));
    QCOMPARE(gdl.BoundPort(), quint16(0));

    // Once the port is free, reopening binds it; reopening again gives up the earlier socket
    // first, so the port stays bound and read.
    holder.close();
    gdl.ReopenPort();
    QCOMPARE(gdl.BoundPort(), port);
    now += 2000;
    const auto* first = gdl.udpSocket;
    gdl.ReopenPort();
    QVERIFY(gdl.udpSocket != first);
    QCOMPARE(gdl.BoundPort(), port);
    QUdpSocket unit;
    Send(unit, kHeartbeatFrame, port);
    QTRY_COMPARE(gdl.QueuedMessageCount(), 1);
    QCOMPARE(log.Count("Socket error"), 1);
}

void LinkTest::suspendAndResume() {
    CGDL90 gdl(0);
    QVERIFY(gdl.OpenPort());
    const quint16 first = gdl.BoundPort();
    QVERIFY(first != 0);

    gdl.Suspend();
    QVERIFY(!gdl.udpSocket);
    QVERIFY(!gdl.stopRequest);
    QUdpSocket probe; // the port is free again
    QVERIFY(probe.bind(QHostAddress::Any, first, QUdpSocket::DontShareAddress));
    probe.close();

    gdl.stopRequest = true; // Resume clears it whatever left it set
    QVERIFY(gdl.Resume());
    QVERIFY(!gdl.stopRequest);
    const quint16 second = gdl.BoundPort();
    QVERIFY(second != 0);
    QUdpSocket unit;
    Send(unit, kHeartbeatFrame, second);
    QTRY_COMPARE(gdl.QueuedMessageCount(), 1);

    // From another thread Suspend returns once the receiver's thread released the socket.
    std::atomic<bool> done{false};
    std::thread suspender([&] {
        gdl.Suspend();
        done = true;
    });
    QTRY_VERIFY(done);
    suspender.join();
    QVERIFY(!gdl.udpSocket);
    QVERIFY(gdl.Resume());
    QVERIFY(gdl.BoundPort() != 0);
}

void LinkTest::destructionWhileWaiting_data() {
    QTest::addColumn<bool>("settled");
    QTest::newRow("right after Start") << false;
    QTest::newRow("both loops waiting") << true;
}

// A hang guard: the worker loops must notice destruction without running out their waits.
void LinkTest::destructionWhileWaiting() {
    QFETCH(bool, settled);
    for (int round = 0; round < (settled ? 3 : 20); ++round) {
        auto gdl = std::make_unique<CGDL90>(0);
        std::atomic<int> updateSteps{0};
        CGDL90* raw = gdl.get();
        gdl->SetClock([raw, &updateSteps] {
            if (QThread::currentThread() == raw->updateThread)
                ++updateSteps;
            return CGDL90Base::CurrentTime();
        });
        gdl->Start();
        if (settled) {
            QByteArray frame = kHeartbeatFrame;
            gdl->ParseBuffer(reinterpret_cast<unsigned char*>(frame.data()), frame.size());
            QTRY_COMPARE(int(gdl->messageCount), 1);
            QTRY_VERIFY(updateSteps >= 1);
            QTRY_COMPARE(gdl->QueuedMessageCount(), 0);
        }
        QElapsedTimer timer;
        timer.start();
        gdl.reset();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }
}

QTEST_GUILESS_MAIN(LinkTest)
#include "tst_link.moc"
