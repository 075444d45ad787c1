// SendCommand and its sender thread against a receiver and a plain socket as the unit. The
// sequence counter lives for the whole process, so the test functions run as one story in
// declaration order: first command, silence, the unit's sequence taken over, wrap, refusals.
#include "ahrsdata.h"
#include "commandfixture.h"

#include <QtTest>

#include <memory>

namespace {
// The busy wait's 10 ms steps are counted instead of slept; other pauses sleep for real.
std::atomic<int> busySleeps{0};
std::atomic<int> clearBusyAfter{-1};

void CountingSleep(unsigned long ms) {
    if (ms != 10) {
        QThread::msleep(ms);
        return;
    }
    if (++busySleeps == clearBusyAfter.load())
        senderThreadBusy = false;
}
} // namespace

class CommandChannelTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CommandChannelFixture> fixture;
    int lastSequence = -1;

    bool Send(unsigned int cmd, int retries, QVector<qint32> args = {0}) {
        return fixture->ahrs->SendCommand(cmd, args.data(), unsigned(args.size()), retries);
    }

private slots:
    void initTestCase() {
        fixture = std::make_unique<CommandChannelFixture>(false);
        QVERIFY(fixture->Start());
    }
    void cleanupTestCase() {
        QVERIFY(ChannelIdle());
        fixture.reset();
    }
    void cleanup() {
        SetCommandSleep(nullptr);
        QVERIFY(ChannelIdle());
        QVERIFY(!fixture->unit.HasPending());
    }

    // Before the unit's first AHRS status the count starts at 188; the first call reports the
    // predecessor it never had as acknowledged.
    void firstCommandWithoutDeviceInformation() {
        QVERIFY(!fixture->unit.gdl.deviceInfoValid);
        QVERIFY(Send(kCmdSaveEEPROM, 1));
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.frame.toHex(' ').toUpper(), QByteArray("02 08 03 BD 01 01 01 01 03 B7 C6 00"));
        QCOMPARE(c.sequence, 189);
        lastSequence = c.sequence;
        QVERIFY(ChannelIdle());
        QCOMPARE(fixture->log->Count("No ack "), 1);
        QCOMPARE(cmdSendSuccess.load(), false);
    }

    // An unanswered command goes out once per attempt with the same sequence number, and its
    // failure is the result of the next call.
    void silenceRepeatsFrameAndReportsLater() {
        fixture->log->Take();
        QVERIFY(!Send(kCmdResetEEPROM, 3));
        const UnitCommand first = fixture->unit.Receive();
        QCOMPARE(first.sequence, lastSequence + 1);
        lastSequence = first.sequence;
        QCOMPARE(fixture->unit.Receive().frame, first.frame);
        QCOMPARE(fixture->unit.Receive().frame, first.frame);
        QVERIFY(ChannelIdle());
        QCOMPARE(fixture->log->Count("No ack "), 1);
        QVERIFY(!fixture->unit.HasPending());
    }

    // From the first command after the unit's status on, the count goes on from the sequence
    // the unit reported; it is taken once only, and wraps from 255 to 0.
    void sequenceFromUnitAndWrap() {
        fixture->log->Take();
        fixture->unit.gdl.ackSequence = 252;
        fixture->unit.gdl.deviceInfoValid = true;
        QVector<bool> results;
        QVector<int> sequences;
        for (int i = 0; i < 4; ++i) {
            results.append(Send(kCmdAccelXBias, 10, {i}));
            const UnitCommand c = fixture->unit.Receive();
            sequences.append(c.sequence);
            QCOMPARE(c.args, QVector<int>{i});
            fixture->unit.Acknowledge(c.sequence);
            QVERIFY(ChannelIdle());
        }
        QCOMPARE(sequences, (QVector<int>{253, 254, 255, 0}));
        QCOMPARE(results, (QVector<bool>{false, true, true, true}));
        QCOMPARE(fixture->log->Take(),
                 (QStringList{"Got ack 253", "Got ack 254", "Got ack 255", "Got ack 0"}));

        // A later status does not move the count again.
        fixture->unit.gdl.ackSequence = 100;
        QVERIFY(Send(kCmdAccelYBias, 1));
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.sequence, 1);
        fixture->unit.Acknowledge(c.sequence);
        lastSequence = c.sequence;
    }

    // A record cannot hold 128 arguments: nothing is sent and no number is used up.
    void countAbove127Refused() {
        QVector<qint32> args(128, 7);
        QVERIFY(!Send(kCmdWriteFlash, 1, args));
        QVERIFY(!senderThreadBusy);
        QVERIFY(Send(kCmdWriteFlash, 10, QVector<qint32>(127, 7)));
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.sequence, lastSequence + 1);
        QCOMPARE(c.args.size(), 127);
        fixture->unit.Acknowledge(c.sequence);
        lastSequence = c.sequence;
    }

    // With a command still in flight, a new one waits up to 15 steps of 10 ms per retry; if
    // the channel stays busy the new one is dropped, its number used up.
    void busyWait_data() {
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("clearAfter");
        QTest::addColumn<int>("expectedSleeps");
        QTest::addColumn<bool>("sent");
        QTest::newRow("one retry: 150 ms") << 1 << -1 << 15 << false;
        QTest::newRow("ten retries: 1.5 s") << 10 << -1 << 150 << false;
        QTest::newRow("no retry: no wait") << 0 << -1 << 0 << false;
        QTest::newRow("channel frees during the wait") << 2 << 4 << 4 << true;
        QTest::newRow("channel frees at the last step") << 1 << 15 << 15 << true;
    }
    void busyWait() {
        QFETCH(int, retries);
        QFETCH(int, clearAfter);
        QFETCH(int, expectedSleeps);
        QFETCH(bool, sent);
        fixture->log->Take();
        busySleeps = 0;
        clearBusyAfter = clearAfter;
        SetCommandSleep(&CountingSleep);
        senderThreadBusy = true;
        const bool result = Send(kCmdGyroZBias, retries, {5});
        SetCommandSleep(nullptr);
        QCOMPARE(busySleeps.load(), expectedSleeps);
        QCOMPARE(fixture->log->Count("No responce for previous command"), sent ? 0 : 1);
        if (!sent) {
            QVERIFY(!result);
            senderThreadBusy = false;
            // The next command carries the number after the dropped one.
            QVERIFY(Send(kCmdGyroZBias, 10, {6}));
        } else {
            QVERIFY(result); // the previous command had been acknowledged
        }
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.sequence, (lastSequence + (sent ? 1 : 2)) % 256);
        QCOMPARE(c.args, QVector<int>{sent ? 5 : 6});
        fixture->unit.Acknowledge(c.sequence);
        lastSequence = c.sequence;
    }

    // On this thread the wait turns the event loop; a call that arrives through it is not let
    // into a second wait: it is dropped at once, its number used up, and the waiting command
    // goes out once the channel is free.
    void callFromInsideTheWait() {
        fixture->log->Take();
        senderThreadBusy = true;
        bool nestedResult = true;
        int nestedCalls = 0;
        QTimer::singleShot(0, [&] {
            ++nestedCalls;
            nestedResult = Send(kCmdAccelZBias, 10, {2});
        });
        QTimer::singleShot(0, [] { senderThreadBusy = false; });
        QVERIFY(Send(kCmdAccelZBias, 10, {1}));
        QCOMPARE(nestedCalls, 1);
        QVERIFY(!nestedResult);
        QCOMPARE(fixture->log->Take(), QStringList{"No responce for previous command"});
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.sequence, (lastSequence + 1) % 256);
        QCOMPARE(c.args, QVector<int>{1});
        fixture->unit.Acknowledge(c.sequence);
        QVERIFY(ChannelIdle());
        QVERIFY(Send(kCmdAccelZBias, 10, {3}));
        const UnitCommand next = fixture->unit.Receive();
        QCOMPARE(next.sequence, (lastSequence + 3) % 256);
        fixture->unit.Acknowledge(next.sequence);
        lastSequence = next.sequence;
    }

    // Sending from another thread: the finished sender is still disposed of on this one.
    void sendFromWorkerThread() {
        bool result = false;
        std::unique_ptr<QThread> worker(
            QThread::create([&] { result = Send(kCmdSaveEEPROM, 10); }));
        worker->start();
        const UnitCommand c = fixture->unit.Receive();
        QVERIFY(worker->wait(5000));
        QVERIFY(result);
        QCOMPARE(c.sequence, (lastSequence + 1) % 256);
        fixture->unit.Acknowledge(c.sequence);
        lastSequence = c.sequence;
        QVERIFY(ChannelIdle());
    }
};

QTEST_GUILESS_MAIN(CommandChannelTest)
#include "tst_commandchannel.moc"
