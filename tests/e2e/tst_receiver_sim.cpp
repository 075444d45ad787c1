// The receiver and the simulated unit on loopback: the unit's stream arrives, is queued and
// decoded in the order it was sent, and the pool is whole again once the stream stops.
#include "gdl90base.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>

namespace {
// Starts vextral-sim sending to the given port for the given seconds.
bool StartSim(QProcess& sim, quint16 port, const QStringList& extra) {
    QStringList args{"--host", "127.0.0.1", "--port", QString::number(port), "--rate", "50"};
    args << extra;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(VEXTRAL_SIM_PATH, args);
    return sim.waitForStarted(5000);
}

// The 24-bit counter of a unit status message.
uint32_t StatusCounter(const GDL90Message& m) {
    return uint32_t(m.data[4]) | (uint32_t(m.data[5]) << 8) | (uint32_t(m.data[6]) << 16);
}
} // namespace

class ReceiverSimTest : public QObject {
    Q_OBJECT
private slots:
    void streamArrivesInOrder();
    void poolRefillsWhenStreamStops_data();
    void poolRefillsWhenStreamStops();
};

// Without decode threads the queue keeps every message: between two status messages there
// must be exactly as many messages as the unit's counter advanced, in the order sent.
void ReceiverSimTest::streamArrivesInOrder() {
    CGDL90 gdl(0);
    gdl.OpenPort();
    QVERIFY(gdl.BoundPort() != 0);
    QProcess sim;
    QVERIFY(StartSim(sim, gdl.BoundPort(), {"--duration", "30"}));

    // Three status messages (at 1 s, 2 s and 3 s of the unit's schedule) and what lies between.
    QTRY_VERIFY_WITH_TIMEOUT(gdl.QueuedMessageCount() > 160, 15000);
    sim.kill();
    sim.waitForFinished();
    QCoreApplication::processEvents();

    std::vector<uint32_t> counters;
    std::vector<int> positions;
    QSet<int> ids;
    GDL90Message msg;
    int index = 0;
    while (gdl.HasMessage()) {
        gdl.GetMessage(msg);
        QVERIFY(msg.length > 0);
        ids.insert(msg.data[0]);
        if (msg.data[0] == 101) {
            QCOMPARE(msg.length, 81);
            counters.push_back(StatusCounter(msg));
            positions.push_back(index);
        }
        ++index;
    }
    QCOMPARE(ids, (QSet<int>{0, 101, 102, 107}));
    QVERIFY(counters.size() >= 2);
    for (size_t i = 1; i < counters.size(); ++i)
        QCOMPARE(uint32_t(positions[i] - positions[i - 1]), counters[i] - counters[i - 1]);
    QCOMPARE(gdl.droppedFrames.load(), 0u);
    QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
}

void ReceiverSimTest::poolRefillsWhenStreamStops_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("clean") << QStringList();
    QTest::newRow("split frames") << QStringList{"--split", "--seed", "7"};
    QTest::newRow("bad CRCs") << QStringList{"--corrupt-crc", "0.2", "--seed", "7"};
}

// With the worker threads running, the stream is decoded as it comes and every buffer is back
// in the pool once the unit has stopped; faults on the way cost messages, not buffers.
void ReceiverSimTest::poolRefillsWhenStreamStops() {
    QFETCH(QStringList, faults);
    FILE* out = std::tmpfile();
    QVERIFY(out);
    {
        CGDL90 gdl(0);
        gdl.SetConsole(out);
        gdl.OpenPort();
        gdl.Start();
        QProcess sim;
        QVERIFY(StartSim(sim, gdl.BoundPort(), QStringList{"--duration", "3"} + faults));
        // Keep the event loop turning so that the socket is read while the unit sends.
        QTRY_VERIFY_WITH_TIMEOUT(sim.state() == QProcess::NotRunning, 15000);
        QCOMPARE(sim.exitCode(), 0);
        QTRY_VERIFY(gdl.messageCount.load() > 100);
        QTRY_COMPARE(gdl.QueuedMessageCount(), 0);
        QCOMPARE(gdl.FreeBufferCount(), kMessagePoolSize);
    }
    QByteArray printed(1 << 16, '\0');
    std::rewind(out);
    printed.resize(int(std::fread(printed.data(), 1, size_t(printed.size()), out)));
    std::fclose(out);
    if (faults.contains("--corrupt-crc"))
        QVERIFY(printed.count("Mismatched CRC\n") > 0);
    else
        QCOMPARE(printed.count("Mismatched CRC\n"), 0);
}

QTEST_MAIN(ReceiverSimTest)
#include "tst_receiver_sim.moc"
