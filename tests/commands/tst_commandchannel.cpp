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

// An owner of queued commands that keeps their receipts, in the order they arrive.
class ReceiptLog : public QObject, public CommandOutcomeListener {
public:
    QVector<CommandReceipt> receipts;
    void CommandAnswered(const CommandReceipt& receipt) override { receipts << receipt; }
};
} // namespace

class CommandChannelTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CommandChannelFixture> fixture;
    int lastSequence = -1;

    // The blocking call, as the upgrade thread makes it.
    bool Send(unsigned int cmd, int retries, QVector<qint32> args = {0}) {
        return SendCommand(fixture->ahrs.get(), cmd, args.data(), unsigned(args.size()), retries);
    }
    // A command given on the singleton's thread, as the pages give it.
    bool Queue(unsigned int cmd, int retries, QVector<qint32> args = {0}) {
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

    // On the singleton's thread a command returns at once and waits its turn on the sender
    // thread: the commands reach the unit in the order given, none dropped, whether the one
    // before went unanswered or was acknowledged.
    void commandsQueueInOrder() {
        fixture->log->Take();
        Queue(kCmdAccelXBias, 3, {1});
        QVERIFY(senderThreadBusy);
        // Queued behind a command whose outcome is not known yet.
        QVERIFY(!Queue(kCmdAccelXBias, 10, {2}));
        QVERIFY(!Queue(kCmdAccelXBias, 10, {3}));
        QCOMPARE(QueuedCommandCount(), 2);

        const UnitCommand first = fixture->unit.Receive();
        QCOMPARE(first.sequence, (lastSequence + 1) % 256);
        QCOMPARE(first.args, QVector<int>{1});
        QCOMPARE(fixture->unit.Receive().frame, first.frame);
        QCOMPARE(fixture->unit.Receive().frame, first.frame);
        for (int i = 2; i <= 3; ++i) {
            const UnitCommand c = fixture->unit.Receive();
            QCOMPARE(c.sequence, (first.sequence + i - 1) % 256);
            QCOMPARE(c.args, QVector<int>{i});
            fixture->unit.Acknowledge(c.sequence);
            lastSequence = c.sequence;
        }
        QVERIFY(ChannelIdle());
        QCOMPARE(QueuedCommandCount(), 0);
        QCOMPARE(fixture->log->Take(),
                 (QStringList{"No ack ", QString("Got ack %1").arg((lastSequence + 255) % 256),
                              QString("Got ack %1").arg(lastSequence)}));
        QVERIFY(cmdSendSuccess);
    }

    // Each queued command's receipt reaches its owner's thread with its own ID, sequence, token
    // and outcome, in the order given; the blocking call's commands have none.
    void receiptsCarryEachCommandsOutcome() {
        ReceiptLog owner;
        qint32 one = 1, two = 2;
        quint32 first = 0, second = 0;
        QueueCommand(&owner, kCmdGyroXBias, &one, 1, 2, &first);
        QueueCommand(&owner, kCmdGyroYBias, &two, 1, 10, &second);
        QVERIFY(first != 0 && second != 0 && first != second);
        const UnitCommand silent = fixture->unit.Receive();
        QCOMPARE(fixture->unit.Receive().frame, silent.frame);
        const UnitCommand taken = fixture->unit.Receive();
        QCOMPARE(taken.id, int(kCmdGyroYBias));
        fixture->unit.Acknowledge(taken.sequence);
        lastSequence = taken.sequence;
        QVERIFY(WaitFor([&] { return owner.receipts.size() == 2; }, 5000));
        QVERIFY(ChannelIdle());
        QCOMPARE(owner.receipts[0].command, unsigned(kCmdGyroXBias));
        QCOMPARE(owner.receipts[0].sequence, silent.sequence);
        QCOMPARE(owner.receipts[0].token, first);
        QVERIFY(owner.receipts[0].outcome == CommandOutcome::Unanswered);
        QCOMPARE(owner.receipts[1].command, unsigned(kCmdGyroYBias));
        QCOMPARE(owner.receipts[1].sequence, taken.sequence);
        QCOMPARE(owner.receipts[1].token, second);
        QVERIFY(owner.receipts[1].outcome == CommandOutcome::Acknowledged);

        QVERIFY(SendCommand(&owner, kCmdSaveEEPROM, &one, 1, 10));
        const UnitCommand blocking = fixture->unit.Receive();
        fixture->unit.Acknowledge(blocking.sequence);
        lastSequence = blocking.sequence;
        QVERIFY(ChannelIdle());
        QCoreApplication::processEvents();
        QCOMPARE(owner.receipts.size(), 2);
    }

    // Closing drops the queue and stops the command in flight before it returns: nothing
    // leaves afterwards and every command is refused, without using up a number, until the
    // channel is opened again. Both commands are reported withdrawn, in the order given.
    void closeStopsTheChannel() {
        fixture->log->Take();
        ReceiptLog owner;
        qint32 one = 1, two = 2;
        quint32 inFlight = 0, dropped = 0;
        QueueCommand(&owner, kCmdGyroXBias, &one, 1, 10, &inFlight);
        QVERIFY(!QueueCommand(&owner, kCmdGyroXBias, &two, 1, 10, &dropped));
        const UnitCommand first = fixture->unit.Receive();
        QCOMPARE(first.args, QVector<int>{1});
        QCOMPARE(first.sequence, (lastSequence + 1) % 256);
        CloseCommandChannel();
        QVERIFY(!senderThreadBusy);
        QCOMPARE(QueuedCommandCount(), 0);
        while (fixture->unit.HasPending())
            QCOMPARE(fixture->unit.Receive(100).frame, first.frame);
        // Ten attempts would still be under way without the close.
        QCOMPARE(fixture->unit.Receive(500).id, -1);
        QVERIFY(!Queue(kCmdGyroXBias, 10, {3}));
        QVERIFY(!Send(kCmdGyroXBias, 10, {3}));
        QCOMPARE(fixture->unit.Receive(300).id, -1);
        QVERIFY(WaitFor([&] { return owner.receipts.size() == 2; }, 5000));
        QCOMPARE(owner.receipts[0].token, inFlight);
        QVERIFY(owner.receipts[0].outcome == CommandOutcome::Withdrawn);
        QCOMPARE(owner.receipts[1].token, dropped);
        QVERIFY(owner.receipts[1].outcome == CommandOutcome::Withdrawn);

        OpenCommandChannel();
        QVERIFY(ChannelIdle());
        Queue(kCmdGyroXBias, 10, {4});
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.args, QVector<int>{4});
        // The dropped second command had its number.
        QCOMPARE(c.sequence, (first.sequence + 2) % 256);
        fixture->unit.Acknowledge(c.sequence);
        lastSequence = c.sequence;
        QVERIFY(ChannelIdle());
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
