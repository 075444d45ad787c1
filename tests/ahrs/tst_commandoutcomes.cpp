// What the pages show of their commands: the bookkeeping of waiting kinds, the failure line with
// its 5 s on a clock the test moves, and the acknowledged alignment and orientation, first from
// scripted receipts, then through the singleton and the real channel against a fake unit that
// answers each command as the test says.
#include "ahrsdata.h"
#include "commandfixture.h"
#include "commandoutcomes.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// One script step: "give N kind [roll pitch | orientation]", "ack N", "silent N" (every attempt
// unanswered), "closed N" (withdrawn by a close), "at MS" (the clock), "expire".
void Run(CommandOutcomeBook& book, const QStringList& script) {
    qint64 now = 0;
    const QMap<QString, CommandKind> kinds = {{"orientation", CommandKind::Orientation},
                                              {"alignment", CommandKind::Alignment},
                                              {"save", CommandKind::SaveSettings},
                                              {"input1090", CommandKind::Input1090},
                                              {"accelXBias", CommandKind::AccelXBias}};
    for (const QString& step : script) {
        const QStringList w = step.split(' ');
        if (w[0] == "give") {
            CommandTarget target;
            if (w.size() == 5) {
                target.setsAlignment = true;
                target.roll = w[3].toFloat();
                target.pitch = w[4].toFloat();
            } else if (w.size() == 4) {
                target.orientation = w[3].toInt();
            }
            QVERIFY2(kinds.contains(w[2]), qPrintable(step));
            book.Given(w[1].toUInt(), kinds[w[2]], target);
        } else if (w[0] == "ack" || w[0] == "silent" || w[0] == "closed") {
            QVERIFY2(book.Answered(w[1].toUInt(), w[0] == "ack", w[0] == "silent", now),
                     qPrintable(step));
        } else if (w[0] == "at") {
            now = w[1].toLongLong();
        } else if (w[0] == "expire") {
            book.Expire(now);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}
} // namespace

class CommandOutcomesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CommandChannelFixture> fixture;
    qint64 clockMs = 0;

    AHRSData& Ahrs() { return *fixture->ahrs; }

private slots:
    void book_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("waiting"); // kinds still waiting
        QTest::addColumn<float>("roll");          // the acknowledged alignment
        QTest::addColumn<float>("pitch");
        QTest::addColumn<int>("orientation"); // the acknowledged orientation

        QTest::newRow("waiting until answered") << QStringList{"give 1 input1090"} << ""
                                                << QStringList{"input1090"} << 0.f << 0.f << -1;
        QTest::newRow("acknowledged") << QStringList{"give 1 orientation 2", "ack 1"} << ""
                                      << QStringList{} << 0.f << 0.f << 2;
        QTest::newRow("every attempt unanswered")
            << QStringList{"give 1 orientation 2", "silent 1"}
            << "The unit did not confirm the new orientation" << QStringList{} << 0.f << 0.f << -1;
        QTest::newRow("unanswered alignment keeps the acknowledged step")
            << QStringList{"give 1 alignment 0 1", "ack 1", "give 2 alignment 0 2", "silent 2"}
            << "The unit did not confirm the alignment step" << QStringList{} << 0.f << 1.f << -1;
        QTest::newRow("the next command clears the line")
            << QStringList{"give 1 input1090", "silent 1", "give 2 accelXBias"} << ""
            << QStringList{"accelXBias"} << 0.f << 0.f << -1;
        QTest::newRow("shown for just under 5 s")
            << QStringList{"at 1000", "give 1 save 0 0", "silent 1", "at 5999", "expire"}
            << "The unit did not confirm saving its settings" << QStringList{} << 0.f << 0.f << -1;
        QTest::newRow("gone after 5 s")
            << QStringList{"at 1000", "give 1 save 0 0", "silent 1", "at 6000", "expire"} << ""
            << QStringList{} << 0.f << 0.f << -1;
        // Two commands queued one behind the other, each with its own outcome; the later
        // failure is the one shown, and an acknowledgement does not clear it.
        QTest::newRow("two queued: first unanswered, second acknowledged")
            << QStringList{"give 1 alignment 1 0", "give 2 alignment 2 0", "silent 1", "ack 2"}
            << "The unit did not confirm the alignment step" << QStringList{} << 2.f << 0.f << -1;
        QTest::newRow("two queued: first acknowledged, second waits")
            << QStringList{"give 1 alignment 1 0", "give 2 input1090", "ack 1"} << ""
            << QStringList{"input1090"} << 1.f << 0.f << -1;
        // A save stores the alignment as the new zero once the unit takes it.
        QTest::newRow("save acknowledged")
            << QStringList{"give 1 alignment 0 3", "ack 1", "give 2 save 0 0", "ack 2"} << ""
            << QStringList{} << 0.f << 0.f << -1;
        // A command dropped by a close of the window is no failure to show.
        QTest::newRow("withdrawn") << QStringList{"give 1 orientation 1", "closed 1"} << ""
                                   << QStringList{} << 0.f << 0.f << -1;
    }
    void book() {
        QFETCH(QStringList, script);
        QFETCH(QString, failure);
        QFETCH(QStringList, waiting);
        QFETCH(float, roll);
        QFETCH(float, pitch);
        QFETCH(int, orientation);
        CommandOutcomeBook book;
        Run(book, script);
        QCOMPARE(book.Failure(), failure);
        QStringList still;
        for (int k = 0; k < kCommandKindCount; ++k)
            if (book.Waiting(CommandKind(k)))
                still << CommandKindName(CommandKind(k));
        QCOMPARE(still, waiting);
        QCOMPARE(book.AcknowledgedRoll(), roll);
        QCOMPARE(book.AcknowledgedPitch(), pitch);
        QCOMPARE(book.AcknowledgedOrientation(), orientation);
    }

    void unknownReceiptIsIgnored() {
        CommandOutcomeBook book;
        book.Given(7, CommandKind::Input1090);
        QVERIFY(!book.Answered(8, false, true, 0));
        QCOMPARE(book.Waiting(CommandKind::Input1090), 1);
        QVERIFY(book.Failure().isEmpty());
    }

    // Through the singleton and the real channel: the unit answers the first of two commands
    // given at once and stays silent to the second.
    void initTestCase() {
        fixture = std::make_unique<CommandChannelFixture>(false);
        QVERIFY(fixture->Start());
        Ahrs().SetCommandClock([this] { return clockMs; });
    }
    void cleanupTestCase() {
        SetCommandSleep(nullptr);
        QVERIFY(ChannelIdle());
        fixture.reset();
    }

    void twoQueuedCommandsThroughTheChannel() {
        QSignalSpy answered(&Ahrs(), &AHRSData::commandAnswered);
        Ahrs().adjustAngle(0, 1.0f);
        Ahrs().setSelected1090Input(1);
        QCOMPARE(Ahrs().waitingCommands(), (QVariantMap{{"alignment", 1}, {"input1090", 1}}));
        QVERIFY(!Ahrs().adjustmentUnconfirmed());

        const UnitCommand first = fixture->unit.Receive();
        QCOMPARE(first.id, int(kCmdOrientationMatrix));
        fixture->unit.Acknowledge(first.sequence);
        QVERIFY(WaitFor([&] { return answered.size() == 1; }, 5000));
        QCOMPARE(answered[0], (QVariantList{"alignment", true}));
        QCOMPARE(Ahrs().acknowledgedPitch(), 1.0f);
        QCOMPARE(Ahrs().waitingCommands(), (QVariantMap{{"input1090", 1}}));

        QVERIFY(WaitFor([&] { return answered.size() == 2; }, 5000));
        QCOMPARE(answered[1], (QVariantList{"input1090", false}));
        QVERIFY(Ahrs().waitingCommands().isEmpty());
        QCOMPARE(Ahrs().commandFailure(),
                 QString("The unit did not confirm the change of 1090 input"));
        QVERIFY(ChannelIdle());
        while (fixture->unit.HasPending())
            QCOMPARE(fixture->unit.Receive().id, int(kCmdSelect1090Input));
    }

    // The 5 s of the failure line on the singleton's clock, by its timer step.
    void failureLineLastsFiveSeconds() {
        QVERIFY(!Ahrs().commandFailure().isEmpty());
        QSignalSpy changed(&Ahrs(), &AHRSData::commandOutcomeChanged);
        clockMs += 4999;
        Ahrs().expireCommandFailure();
        QVERIFY(!Ahrs().commandFailure().isEmpty());
        QCOMPARE(changed.size(), 0);
        clockMs += 1;
        Ahrs().expireCommandFailure();
        QVERIFY(Ahrs().commandFailure().isEmpty());
        QCOMPARE(changed.size(), 1);
    }

    // A step the unit never takes: the readout keeps the acknowledged step and says the change
    // is unconfirmed; the next command clears the failure line at once.
    void unconfirmedAlignment() {
        // The silent command's attempts pass without their real pauses.
        SetCommandSleep([](unsigned long) {});
        QSignalSpy answered(&Ahrs(), &AHRSData::commandAnswered);
        Ahrs().adjustAngle(0, 1.0f);
        QVERIFY(WaitFor([&] { return answered.size() == 1; }, 5000));
        QVERIFY(ChannelIdle());
        while (fixture->unit.HasPending())
            fixture->unit.Receive();
        QCOMPARE(Ahrs().adjustmentPitch, 2.0f);
        QCOMPARE(Ahrs().acknowledgedPitch(), 1.0f);
        QVERIFY(Ahrs().adjustmentUnconfirmed());
        QCOMPARE(Ahrs().commandFailure(), QString("The unit did not confirm the alignment step"));

        SetCommandSleep(nullptr);
        Ahrs().setAccelXBias(3);
        QVERIFY(Ahrs().commandFailure().isEmpty());
        QCOMPARE(Ahrs().waitingCommands(), (QVariantMap{{"accelXBias", 1}}));
        // The step's last attempt is written by the socket thread and may still arrive now.
        UnitCommand bias = fixture->unit.Receive();
        while (bias.id == int(kCmdOrientationMatrix))
            bias = fixture->unit.Receive();
        QCOMPARE(bias.id, int(kCmdAccelXBias));
        fixture->unit.Acknowledge(bias.sequence);
        QVERIFY(WaitFor([&] { return answered.size() == 2; }, 5000));
        QVERIFY(ChannelIdle());
        while (fixture->unit.HasPending())
            fixture->unit.Receive();
        QVERIFY(Ahrs().commandFailure().isEmpty());
        // Another kind's acknowledgement confirms nothing of the alignment.
        QVERIFY(Ahrs().adjustmentUnconfirmed());
    }
};

QTEST_GUILESS_MAIN(CommandOutcomesTest)
#include "tst_commandoutcomes.moc"
