// The receiver against a simulated unit whose link misbehaves: lost, duplicated, reordered, split
// and corrupted datagrams, a unit that restarts, and a second sender while the unit is live. The
// receiver keeps decoding, its counters agree with the unit's own account of what it did, and no
// command goes to the second sender.
#include "cobs.h"
#include "commandchannel.h"
#include "gdl90base.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <cstdio>

namespace {
// The unit's account, from the line it prints on exit.
struct SimAccount {
    quint64 messages = 0, datagrams = 0, dropped = 0, corrupted = 0;
    quint64 accepted = 0, rejected = 0, ignored = 0, duplicated = 0, reordered = 0;
    bool valid = false;
};

SimAccount ReadAccount(const QByteArray& err) {
    static const QRegularExpression line(
        "sent (\\d+) messages in (\\d+) datagrams; dropped (\\d+) frames, corrupted (\\d+); "
        "commands accepted (\\d+), rejected (\\d+), ignored (\\d+); duplicated (\\d+), "
        "reordered (\\d+)");
    SimAccount a;
    const auto m = line.match(QString::fromUtf8(err));
    if (!m.hasMatch())
        return a;
    a.messages = m.captured(1).toULongLong();
    a.datagrams = m.captured(2).toULongLong();
    a.dropped = m.captured(3).toULongLong();
    a.corrupted = m.captured(4).toULongLong();
    a.accepted = m.captured(5).toULongLong();
    a.rejected = m.captured(6).toULongLong();
    a.ignored = m.captured(7).toULongLong();
    a.duplicated = m.captured(8).toULongLong();
    a.reordered = m.captured(9).toULongLong();
    a.valid = true;
    return a;
}

void StartSim(QProcess& sim, quint16 port, const QStringList& extra) {
    QStringList args{"--host", "127.0.0.1", "--port", QString::number(port), "--rate", "50"};
    sim.start(VEXTRAL_SIM_PATH, args + extra);
}

// Waits for the sim to end on its own, the event loop turning so that the socket is read.
bool Finished(QProcess& sim) {
    QElapsedTimer t;
    t.start();
    while (sim.state() != QProcess::NotRunning && t.elapsed() < 30000)
        QTest::qWait(20);
    return sim.state() == QProcess::NotRunning && sim.exitCode() == 0;
}
} // namespace

class FaultsSimTest : public QObject {
    Q_OBJECT
private slots:
    void faultyLink_data();
    void faultyLink();
    void splitAtEveryOffset();
    void secondSenderGetsNoCommand();
    void unitTakesOverFromEarlierSender();
};

void FaultsSimTest::faultyLink_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("30% loss") << QStringList{"--drop", "0.3"};
    QTest::newRow("10% bad CRCs") << QStringList{"--corrupt-crc", "0.1"};
    QTest::newRow("duplicates") << QStringList{"--duplicate", "0.2"};
    QTest::newRow("reordering") << QStringList{"--reorder", "0.2"};
    QTest::newRow("split frames") << QStringList{"--split"};
    QTest::newRow("all at once") << QStringList{"--drop",    "0.3",         "--corrupt-crc",
                                                "0.1",       "--duplicate", "0.1",
                                                "--reorder", "0.1",         "--split"};
    QTest::newRow("unit restart") << QStringList{"--restart-after", "2"};
}

// Every message that arrived whole is decoded, once per copy; what the unit dropped shows as
// lost messages, what it corrupted as mismatched CRCs, and all buffers come back to the pool.
void FaultsSimTest::faultyLink() {
    QFETCH(QStringList, faults);
    FILE* console = std::tmpfile();
    QVERIFY(console);
    CGDL90 gdl(0);
    gdl.SetConsole(console);
    gdl.OpenPort();
    gdl.Start();
    QProcess sim;
    StartSim(sim, gdl.BoundPort(), faults + QStringList{"--duration", "4", "--seed", "1"});
    QVERIFY(sim.waitForStarted(5000));
    QVERIFY(Finished(sim));
    // The attitude is still current at the end: the receiver kept decoding to the last.
    QVERIFY(gdl.IsAttitudeValid());
    const SimAccount a = ReadAccount(sim.readAllStandardError());
    QVERIFY(a.valid);
    // Every frame that left the unit, copies included, is either decoded or fails its CRC.
    const quint64 framesSent = a.messages - a.dropped + a.duplicated;
    QTRY_COMPARE(quint64(gdl.messageCount.load()) + gdl.counters.mismatchedCrcs.load(),
                 framesSent);
    QTRY_COMPARE(gdl.QueuedMessageCount(), 0);
    QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
    if (a.dropped == 0 && a.duplicated == 0) // else a frame may be corrupted and then dropped
        QCOMPARE(quint64(gdl.counters.mismatchedCrcs.load()), a.corrupted);
    QVERIFY(gdl.counters.mismatchedCrcs.load() <= a.corrupted * 2);
    QCOMPARE(gdl.droppedFrames.load(), 0u);
    QCOMPARE(gdl.ForeignDatagrams(), 0u);
    QCOMPARE(quint64(gdl.ReceivedDatagrams()), a.datagrams);
    // Losses are told by the unit's status counter, so only those between two status messages
    // that arrived count; a duplicate or an overtaken message can hide one or add one.
    const quint64 unseen = a.dropped + a.corrupted;
    const QString lost = QString("lost %1 of %2").arg(gdl.lostMessages.load()).arg(unseen);
    QVERIFY2(gdl.lostMessages.load() <= unseen + a.reordered, qPrintable(lost));
    if (a.duplicated == 0 && a.reordered == 0)
        QVERIFY2((gdl.lostMessages.load() > 0) == (unseen > 0), qPrintable(lost));
    std::fclose(console);
}

// Frames of every kind the unit sends, recorded off the wire, each cut at every offset and fed
// in two pieces, decode to the same message as the whole frame.
void FaultsSimTest::splitAtEveryOffset() {
    QUdpSocket tap;
    QVERIFY(tap.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    StartSim(sim, tap.localPort(), {"--scenario", "fisb", "--duration", "2.5"});
    QVERIFY(sim.waitForStarted(5000));
    QMap<int, QByteArray> frames; // the first frame of each message ID
    bool escaped = false;
    QElapsedTimer t;
    t.start();
    while (sim.state() != QProcess::NotRunning && t.elapsed() < 30000) {
        QTest::qWait(20);
        while (tap.hasPendingDatagrams()) {
            QByteArray d(int(tap.pendingDatagramSize()), '\0');
            tap.readDatagram(d.data(), d.size());
            if (d.size() > 2 && !frames.contains(uchar(d[1]))) {
                frames.insert(uchar(d[1]), d);
                escaped = escaped || d.contains('\x7D');
            }
        }
    }
    QVERIFY(frames.contains(7) && frames.contains(102) && frames.contains(101));
    QVERIFY(escaped);
    CGDL90 gdl(0);
    for (QByteArray frame : frames) {
        auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
        GDL90Message whole;
        gdl.ParseBuffer(bytes, frame.size());
        QVERIFY(gdl.HasMessage());
        gdl.GetMessage(whole);
        for (int cut = 1; cut < frame.size(); ++cut) {
            gdl.ParseBuffer(bytes, cut);
            QVERIFY2(!gdl.HasMessage(), qPrintable(QString("cut %1").arg(cut)));
            gdl.ParseBuffer(bytes + cut, frame.size() - cut);
            QVERIFY2(gdl.HasMessage(), qPrintable(QString("cut %1").arg(cut)));
            GDL90Message m;
            gdl.GetMessage(m);
            QCOMPARE(m.length, whole.length);
            QVERIFY(std::equal(m.data, m.data + m.length, whole.data));
            QVERIFY(!gdl.HasMessage());
        }
    }
    QCOMPARE(gdl.counters.mismatchedCrcs.load(), 0u);
}

// A second unit on another loopback address while the first is live: its datagrams are counted
// and dropped, and the commands sent meanwhile reach the first unit only.
void FaultsSimTest::secondSenderGetsNoCommand() {
    CGDL90 gdl(0);
    gdl.OpenPort();
    gdl.Start();
    QProcess unit, other;
    StartSim(unit, gdl.BoundPort(), {"--bind", "127.0.0.1", "--duration", "6"});
    QVERIFY(unit.waitForStarted(5000));
    // Commands go out once the unit's own status message has been heard.
    QTRY_VERIFY_WITH_TIMEOUT(gdl.messageCount.load() > 20 && gdl.peerKnown.load(), 10000);
    StartSim(other, gdl.BoundPort(), {"--bind", "127.0.0.2", "--duration", "3"});
    QVERIFY(other.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(gdl.ForeignDatagrams() > 20, 10000);
    int32_t word = 0;
    unsigned char frame[kCommandFrameBufferSize];
    for (uint8_t seq = 1; seq <= 10; ++seq) {
        const std::size_t n = FrameCommand(kCmdSelect1090Input, seq, &word, 1, frame);
        gdl.SendUDPData(frame, int(n));
        QTest::qWait(100);
    }
    QVERIFY(Finished(other));
    QVERIFY(Finished(unit));
    const SimAccount a = ReadAccount(unit.readAllStandardError());
    const SimAccount b = ReadAccount(other.readAllStandardError());
    QVERIFY(a.valid && b.valid);
    QCOMPARE(a.accepted, quint64(10));
    QCOMPARE(b.accepted + b.rejected + b.ignored, quint64(0));
    QCOMPARE(quint64(gdl.ForeignDatagrams()), b.datagrams);
    QTRY_COMPARE(quint64(gdl.messageCount.load()), a.messages);
    QVERIFY(gdl.IsAttitudeValid());
}

// A device that rebroadcasts GDL90 (heartbeats 20 times a second from another address) is heard
// first and decoded, but never commanded; the unit, started after it, takes the link at its first
// AHRS status message and receives every command, while the other sender goes on.
void FaultsSimTest::unitTakesOverFromEarlierSender() {
    CGDL90 gdl(0);
    gdl.OpenPort();
    gdl.Start();
    QUdpSocket rebroadcaster;
    QVERIFY(rebroadcaster.bind(QHostAddress("127.0.0.4"), 0));
    const QByteArray heartbeat = QByteArray::fromHex("7E008141DBD00802B38B7E");
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        rebroadcaster.writeDatagram(heartbeat, QHostAddress::LocalHost, gdl.BoundPort());
    });
    beat.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(gdl.messageCount.load() >= 20, 10000);
    QVERIFY(!gdl.peerKnown.load());
    QVERIFY(gdl.peerAddress.isEqual(QHostAddress("127.0.0.4")));

    QProcess unit;
    StartSim(unit, gdl.BoundPort(), {"--bind", "127.0.0.1", "--duration", "6"});
    QVERIFY(unit.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(gdl.peerKnown.load() && gdl.IsAttitudeValid(), 10000);
    QVERIFY(gdl.peerAddress.isEqual(QHostAddress("127.0.0.1")));
    const uint32_t foreignBefore = gdl.ForeignDatagrams();
    int32_t word = 0;
    unsigned char frame[kCommandFrameBufferSize];
    for (uint8_t seq = 1; seq <= 10; ++seq) {
        const std::size_t n = FrameCommand(kCmdSelect1090Input, seq, &word, 1, frame);
        gdl.SendUDPData(frame, int(n));
        QTest::qWait(100);
    }
    // The heartbeats go on and are dropped, counted as foreign.
    QTRY_VERIFY_WITH_TIMEOUT(gdl.ForeignDatagrams() > foreignBefore + 10, 10000);
    QVERIFY(gdl.peerAddress.isEqual(QHostAddress("127.0.0.1")));
    beat.stop();
    QVERIFY(Finished(unit));
    const SimAccount a = ReadAccount(unit.readAllStandardError());
    QVERIFY(a.valid);
    QCOMPARE(a.accepted, quint64(10));
}

QTEST_GUILESS_MAIN(FaultsSimTest)
#include "tst_faults_sim.moc"
