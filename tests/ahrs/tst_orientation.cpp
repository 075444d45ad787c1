// The slots that set the unit up, by what the unit receives: the mounting matrix for every
// attitude and heading, fine alignment steps, EEPROM, biases and 1090 input; and the local
// zero offsets across a restart.
#include "gdl90protocol.h"
#include "ahrsdata.h"
#include "commandfixture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

using gdl90::kDegToRad;

namespace {
// "1 0 0 / 0 1 0 / 0 0 1" as the nine words the unit receives.
QVector<int> Words(const QString& rows) {
    QVector<int> words;
    // Taking out each slash leaves two spaces in a row, which SkipEmptyParts folds, so nine words
    // come out. Each is scaled so that 32768 stands for 1.0: "-1" becomes -32768.
    for (const QString& v : QString(rows).remove('/').split(' ', Qt::SkipEmptyParts))
        words.append(v.toInt() * 32768);
    return words;
}

// Puts the matrix straight into the receiver's state, as if the unit had reported it; no command
// is sent. Dividing by 32768 turns the words back into floats, so "-1" is stored as -1.0f.
void SetReceiverMatrix(CGDL90& gdl, const QString& rows) {
    const QVector<int> w = Words(rows);
    for (int i = 0; i < 9; ++i)
        gdl.orientationMatrix[i] = float(w[i]) / 32768.0f;
}

// A rotation about the unit's x axis by the given degrees, in the unit's words.
QVector<double> RollWords(double degrees) {
    // The words stay unrounded: for 2 degrees c is about 32748.04 and s about 1143.59, so a row
    // that uses them needs a tolerance of one word.
    const double r = degrees * kDegToRad, c = std::cos(r) * 32768, s = std::sin(r) * 32768;
    return {32768, 0, 0, 0, c, s, 0, -s, c};
}
} // namespace

// One fixture serves the whole run, while each test and each data row gets a fresh AHRSData. A
// test has to receive every command it causes, or cleanup() fails it.
class OrientationTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CommandChannelFixture> fixture;

    void SetAccel(int x, int y, int z) {
        fixture->unit.gdl.accel[0] = int16_t(x);
        fixture->unit.gdl.accel[1] = int16_t(y);
        fixture->unit.gdl.accel[2] = int16_t(z);
    }

private slots:
    // Qt Test calls this once before the first test; if it fails, the test functions are not run.
    void initTestCase() {
        fixture = std::make_unique<CommandChannelFixture>(true);
        QVERIFY(fixture->Start());
    }
    void cleanupTestCase() {
        QVERIFY(ChannelIdle());
        fixture.reset();
    }
    // Runs before each data row too. The log is emptied last, so lines written while the new
    // object was made do not reach the test's own checks.
    void init() {
        fixture->ahrs = std::make_unique<AHRSData>();
        SetReceiverMatrix(fixture->unit.gdl, "1 0 0 / 0 1 0 / 0 0 1");
        fixture->log->Take();
    }
    // Runs after a failed test as well. A command sent but not received by the test is caught here
    // instead of being taken for the next test's.
    void cleanup() {
        QVERIFY(ChannelIdle());
        QVERIFY(!fixture->unit.HasPending());
        fixture->ahrs.reset();
    }

    void mountingMatrix_data() {
        QTest::addColumn<QVector<int>>("accel");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QString>("matrix"); // empty: nothing sent
        QTest::addColumn<QString>("message");
        // One attitude of the unit: the reading that shows it, the line logged for it (empty for
        // none) and the matrices indexed by orientation 0 to 3.
        struct Class {
            const char* name;
            QVector<int> accel;
            const char* message;
            const char* matrices[4];
        };
        // In all four matrices of a class, the row of the axis that carries the reading is 0 0 1
        // or 0 0 -1, by the reading's sign; the other two rows turn with the orientation. For Y at
        // -4096 the second row is always 0 0 -1. Each matrix is a proper rotation (determinant
        // +1), which an edited entry has to keep.
        const Class classes[] = {
            {"Z up",
             {0, 0, 4096},
             "",
             {"1 0 0 / 0 1 0 / 0 0 1", "0 1 0 / -1 0 0 / 0 0 1", "0 -1 0 / 1 0 0 / 0 0 1",
              "-1 0 0 / 0 -1 0 / 0 0 1"}},
            {"Z down",
             {0, 0, -4096},
             "",
             {"1 0 0 / 0 -1 0 / 0 0 -1", "0 -1 0 / -1 0 0 / 0 0 -1", "0 1 0 / 1 0 0 / 0 0 -1",
              "-1 0 0 / 0 1 0 / 0 0 -1"}},
            {"Y down",
             {0, -4096, 0},
             "Right side up",
             {"1 0 0 / 0 0 -1 / 0 1 0", "0 1 0 / 0 0 -1 / -1 0 0", "0 -1 0 / 0 0 -1 / 1 0 0",
              "-1 0 0 / 0 0 -1 / 0 -1 0"}},
            {"Y up",
             {0, 4096, 0},
             "Left side up",
             {"1 0 0 / 0 0 1 / 0 -1 0", "0 1 0 / 0 0 1 / 1 0 0", "0 -1 0 / 0 0 1 / -1 0 0",
              "-1 0 0 / 0 0 1 / 0 1 0"}},
            {"X up",
             {4096, 0, 0},
             "",
             {"0 0 1 / -1 0 0 / 0 -1 0", "0 0 1 / 0 -1 0 / 1 0 0", "0 0 1 / 0 1 0 / -1 0 0",
              "0 0 1 / 1 0 0 / 0 1 0"}},
            {"X down",
             {-4096, 0, 0},
             "",
             {"0 0 -1 / -1 0 0 / 0 1 0", "0 0 -1 / 0 -1 0 / -1 0 0", "0 0 -1 / 0 1 0 / 1 0 0",
              "0 0 -1 / 1 0 0 / 0 -1 0"}},
        };
        for (const Class& k : classes)
            for (int o = 0; o < 4; ++o)
                QTest::addRow("%s, orientation %d", k.name, o)
                    << k.accel << o << QString(k.matrices[o]) << QString(k.message);

        const QString up = "1 0 0 / 0 1 0 / 0 0 1";
        // The limit is strict on each axis and in both directions: 2001 picks an attitude, 2000
        // does not.
        QTest::newRow("Z 2001 is enough") << QVector<int>{0, 0, 2001} << 0 << up << "";
        QTest::newRow("Z 2000 is not") << QVector<int>{0, 0, 2000} << 0 << ""
                                       << "";
        QTest::newRow("Z -2001") << QVector<int>{0, 0, -2001} << 0 << "1 0 0 / 0 -1 0 / 0 0 -1"
                                 << "";
        QTest::newRow("Z -2000") << QVector<int>{0, 0, -2000} << 0 << ""
                                 << "";
        QTest::newRow("Y -2001") << QVector<int>{0, -2001, 0} << 0 << "1 0 0 / 0 0 -1 / 0 1 0"
                                 << "Right side up";
        QTest::newRow("Y -2000") << QVector<int>{0, -2000, 0} << 0 << ""
                                 << "";
        QTest::newRow("Y 2001") << QVector<int>{0, 2001, 0} << 0 << "1 0 0 / 0 0 1 / 0 -1 0"
                                << "Left side up";
        QTest::newRow("Y 2000") << QVector<int>{0, 2000, 0} << 0 << ""
                                << "";
        QTest::newRow("X 2001") << QVector<int>{2001, 0, 0} << 0 << "0 0 1 / -1 0 0 / 0 -1 0"
                                << "";
        QTest::newRow("X -2001") << QVector<int>{-2001, 0, 0} << 0 << "0 0 -1 / -1 0 0 / 0 1 0"
                                 << "";
        QTest::newRow("every axis within 2000") << QVector<int>{2000, -2000, 2000} << 0 << ""
                                                << "";
        // The axes are tried in the order Z, Y, X, and the first one past the limit decides, not
        // the largest: Z at 2001 beats Y at -4096, and below Y at 3000 beats X at 4096.
        QTest::newRow("Z wins over Y") << QVector<int>{0, -4096, 2001} << 0 << up << "";
        QTest::newRow("Y wins over X")
            << QVector<int>{4096, 3000, 0} << 0 << "1 0 0 / 0 0 1 / 0 -1 0"
            << "Left side up";
        // Only 0 to 3 are orientations; a number on either side of that range sends nothing.
        QTest::newRow("orientation 4") << QVector<int>{0, 0, 4096} << 4 << ""
                                       << "";
        QTest::newRow("orientation -1") << QVector<int>{0, 0, 4096} << -1 << ""
                                        << "";
        // The line about the side depends on the attitude alone, so it is logged even though the
        // orientation is refused and no command follows.
        QTest::newRow("orientation 4 on its side still says so")
            << QVector<int>{0, -4096, 0} << 4 << ""
            << "Right side up";
    }
    void mountingMatrix() {
        QFETCH(QVector<int>, accel);
        QFETCH(int, orientation);
        QFETCH(QString, matrix);
        QFETCH(QString, message);
        SetAccel(accel[0], accel[1], accel[2]);
        // Set to true first, so the check below shows that setOrientation() clears it, also in the
        // rows where nothing is sent.
        fixture->ahrs->alignmentMatrixValid = true;
        fixture->ahrs->setOrientation(orientation);
        QVERIFY(!fixture->ahrs->alignmentMatrixValid);
        QCOMPARE(fixture->log->Take(), message.isEmpty() ? QStringList() : QStringList{message});
        if (matrix.isEmpty()) {
            // SendCommand starts its thread at once: nothing running means nothing sent.
            QVERIFY(!senderThreadBusy);
            QCOMPARE(CommandSenderThread::LiveCount(), 0);
            return;
        }
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.id, 3);
        // The tenth word is 1 for a mounting matrix; a fine alignment step sends the same command
        // 3 with 0 there.
        QCOMPARE(c.args, Words(matrix) << 1);
    }

    void fineAlignment_data() {
        QTest::addColumn<QString>("reported");         // the unit's matrix
        QTest::addColumn<QVector<QPointF>>("steps");   // (roll, pitch)
        QTest::addColumn<QVector<double>>("expected"); // the last matrix sent
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<QPointF>("adjustment");
        const QString identity = "1 0 0 / 0 1 0 / 0 0 1";
        QTest::newRow("(0, 0) on the identity")
            << identity << QVector<QPointF>{{0, 0}}
            << QVector<double>{32768, 0, 0, 0, 32768, 0, 0, 0, 32768} << 0.0 << QPointF(0, 0);
        // cos of the angle rounded to float is a tiny negative number: it truncates to 0.
        QTest::newRow("(0, 90) on the identity")
            << identity << QVector<QPointF>{{0, 90}}
            << QVector<double>{0, 0, 32768, 0, 32768, 0, -32768, 0, 0} << 0.0 << QPointF(0, 90);
        // The reported matrix stays the identity throughout, so the second step has to build on
        // the matrix sent before it. Starting again from the report would give 1 degree, with
        // about 572 in word 5 instead of about 1144.
        QTest::newRow("two roll steps before the unit reports")
            << identity << QVector<QPointF>{{1, 0}, {1, 0}} << RollWords(2) << 1.0 << QPointF(2, 0);
        // A zero step sends its starting matrix unchanged, which shows that the first step begins
        // from the report and not from the identity.
        QTest::newRow("starts from the unit's matrix")
            << "0 -1 0 / -1 0 0 / 0 0 -1" << QVector<QPointF>{{0, 0}}
            << QVector<double>{0, -32768, 0, -32768, 0, 0, 0, 0, -32768} << 0.0 << QPointF(0, 0);
        // Float products may end just under 1.0 and the conversion truncates, giving 32767 for
        // 32768; hence the tolerance of 1.
        QTest::newRow("pitch up, then down again")
            << identity << QVector<QPointF>{{0, 1}, {0, -1}}
            << QVector<double>{32768, 0, 0, 0, 32768, 0, 0, 0, 32768} << 1.0 << QPointF(0, 0);
    }
    void fineAlignment() {
        QFETCH(QString, reported);
        QFETCH(QVector<QPointF>, steps);
        QFETCH(QVector<double>, expected);
        QFETCH(double, tolerance);
        QFETCH(QPointF, adjustment);
        SetReceiverMatrix(fixture->unit.gdl, reported);
        // Both signals are expected once per step, even when that angle did not change, as the
        // counts at the end require.
        QSignalSpy rollSpy(fixture->ahrs.get(), &AHRSData::adjustmentRollChanged);
        QSignalSpy pitchSpy(fixture->ahrs.get(), &AHRSData::adjustmentPitchChanged);
        UnitCommand c;
        for (const QPointF& step : steps) {
            fixture->ahrs->adjustAngle(float(step.x()), float(step.y()));
            QCOMPARE(fixture->log->Take().first(), QString::asprintf("Adjust %f %f", step.x(), step.y()));
            c = fixture->unit.Receive();
            QCOMPARE(c.id, 3);
            QCOMPARE(c.args.size(), 10);
            QCOMPARE(c.args[9], 0);
            // Each step waits for the channel to be idle, and the log is then emptied so that the
            // next step's "Adjust" line is again the first.
            QVERIFY(ChannelIdle());
            fixture->log->Take();
        }
        // c holds the last command only, so this compares the result of all the steps together.
        for (int i = 0; i < 9; ++i)
            QVERIFY2(
                std::fabs(c.args[i] - expected[i]) <= tolerance,
                qPrintable(
                    QString("word %1: %2, expected %3").arg(i).arg(c.args[i]).arg(expected[i])));
        QCOMPARE(fixture->ahrs->adjustmentRoll, float(adjustment.x()));
        QCOMPARE(fixture->ahrs->adjustmentPitch, float(adjustment.y()));
        QCOMPARE(rollSpy.count(), steps.size());
        QCOMPARE(pitchSpy.count(), steps.size());
        QVERIFY(fixture->ahrs->alignmentMatrixValid);
    }

    // The starting matrix, then the matrix after the pitch step and after the roll step.
    void fineAlignmentLogsEachStage() {
        fixture->ahrs->adjustAngle(0, 90);
        const QStringList lines = fixture->log->Take();
        // Ten lines are the "Adjust" line and three matrices of three rows: 1 to 3 the start, 4 to
        // 6 after pitch, 7 to 9 after roll. The minus on a zero comes from the float cosine of 90
        // degrees, which is slightly below 0.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[1], QString("1.000000\t0.000000\t0.000000"));
        QCOMPARE(lines[4], QString("-0.000000\t0.000000\t1.000000"));
        QCOMPARE(lines[9], QString("-1.000000\t0.000000\t-0.000000"));
        fixture->unit.Receive();
    }

    // A new mounting orientation makes the next step start from what the unit reports.
    void mountingResetsFineAlignment() {
        // Without a reading past the limit setOrientation() would send nothing, and the second
        // Receive() would have no command to take.
        SetAccel(0, 0, 4096);
        fixture->ahrs->adjustAngle(0, 90);
        fixture->unit.Receive();
        QVERIFY(ChannelIdle());
        fixture->ahrs->setOrientation(0);
        fixture->unit.Receive();
        QVERIFY(ChannelIdle());
        fixture->ahrs->adjustAngle(0, 0);
        // The unit still reports the identity. Had the 90 degree pitch survived the mounting
        // command, this zero step would send the pitched matrix instead.
        QCOMPARE(fixture->unit.Receive().args, Words("1 0 0 / 0 1 0 / 0 0 1") << 0);
    }

    void zeroAngleUsesCurrentAttitude() {
        fixture->unit.gdl.roll = 0;
        fixture->unit.gdl.pitch = 90;
        fixture->ahrs->zeroAngle();
        // The same matrix as a (0, 90) step from the identity, with the 0 that marks fine
        // alignment as its tenth word.
        QCOMPARE(fixture->unit.Receive().args, (QVector<int>{0, 0, 32768, 0, 32768, 0, -32768, 0, 0, 0}));
        QCOMPARE(fixture->ahrs->adjustmentPitch, 90.0f);
    }

    // The adjustments are back at 0, and said so, before command 8 leaves.
    void saveEEPROMClearsAdjustmentsFirst() {
        fixture->ahrs->adjustAngle(1, -2);
        fixture->unit.Receive();
        QVERIFY(ChannelIdle());
        fixture->log->Take();
        QVector<bool> channelBusyAtSignal;
        // The lambda runs inside the emission, so it sees the state at that moment: both
        // adjustments already 0 and the sender not yet started. One entry, false, proves the order
        // and that the signal came once.
        connect(fixture->ahrs.get(), &AHRSData::adjustmentRollChanged, this, [&] {
            QCOMPARE(fixture->ahrs->adjustmentRoll, 0.0f);
            QCOMPARE(fixture->ahrs->adjustmentPitch, 0.0f);
            channelBusyAtSignal.append(senderThreadBusy.load());
        });
        QSignalSpy pitchSpy(fixture->ahrs.get(), &AHRSData::adjustmentPitchChanged);
        fixture->ahrs->saveEEPROM();
        QCOMPARE(channelBusyAtSignal, QVector<bool>{false});
        QCOMPARE(pitchSpy.count(), 1);
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.id, 8);
        QCOMPARE(c.args, QVector<int>{0});
        QCOMPARE(fixture->log->Take().first(), QString("Save eeprom"));
    }

    void oneWordCommands_data() {
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<int>("value"); // -1000000: the slot takes none
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("word");
        QTest::newRow("resetEEPROM") << QByteArray("resetEEPROM") << -1000000 << 4 << 0;
        QTest::newRow("setAccelXBias") << QByteArray("setAccelXBias") << -123 << 5 << -123;
        QTest::newRow("setAccelYBias") << QByteArray("setAccelYBias") << 456 << 6 << 456;
        // 70000 does not fit in 16 bits; the slot passes it on as a full 32-bit word.
        QTest::newRow("setAccelZBias") << QByteArray("setAccelZBias") << 70000 << 7 << 70000;
        QTest::newRow("setGyroXBias") << QByteArray("setGyroXBias") << -1 << 9 << -1;
        QTest::newRow("setGyroYBias") << QByteArray("setGyroYBias") << 2 << 10 << 2;
        QTest::newRow("setGyroZBias") << QByteArray("setGyroZBias") << -32768 << 11 << -32768;
        QTest::newRow("setSelected1090Input") << QByteArray("setSelected1090Input") << 1 << 16 << 1;
    }
    void oneWordCommands() {
        QFETCH(QByteArray, slot);
        QFETCH(int, value);
        QFETCH(int, id);
        QFETCH(int, word);
        // The slots are called by name, so a renamed slot or a changed parameter type shows up
        // here at run time, not when compiling.
        if (value == -1000000)
            QVERIFY(QMetaObject::invokeMethod(fixture->ahrs.get(), slot.constData()));
        else
            QVERIFY(QMetaObject::invokeMethod(fixture->ahrs.get(), slot.constData(), Q_ARG(int, value)));
        const UnitCommand c = fixture->unit.Receive();
        QCOMPARE(c.id, id);
        QCOMPARE(c.args, QVector<int>{word});
        if (id == 4)
            QCOMPARE(fixture->log->Take().first(), QString("Reset eeprom"));
    }

    // Writing the property sends the command; what it reads stays what the unit reported.
    void selected1090InputFollowsTheUnit() {
        fixture->unit.gdl.selected1090Input = 0;
        QVERIFY(fixture->ahrs->setProperty("selected1090Input", 1));
        QCOMPARE(fixture->unit.Receive().args, QVector<int>{1});
        // The command has reached the unit, yet the property still reads 0: it changes only once
        // the receiver's own field does.
        QCOMPARE(fixture->ahrs->property("selected1090Input").toInt(), 0);
        fixture->unit.gdl.selected1090Input = 1;
        QCOMPARE(fixture->ahrs->property("selected1090Input").toInt(), 1);
    }

    void clearLocalZeroAcrossRestart() {
        fixture->ahrs->localRoll = 3.5f;
        fixture->ahrs->localPitch = -2.25f;
        fixture->ahrs->saveLocal();
        // The new object is made before the assignment destroys the old one, so the values it
        // loads were stored by saveLocal() and not by a destructor. 3.5 and -2.25 are exact in
        // binary, which allows an exact comparison.
        fixture->ahrs = std::make_unique<AHRSData>();
        QCOMPARE(fixture->ahrs->localRoll.load(), 3.5f);
        QCOMPARE(fixture->ahrs->localPitch.load(), -2.25f);
        fixture->ahrs->clearLocalZero();
        QCOMPARE(fixture->ahrs->localRoll.load(), 0.0f);
        // A second restart shows that the clearing was stored too, not just applied to the live
        // object.
        fixture->ahrs = std::make_unique<AHRSData>();
        QCOMPARE(fixture->ahrs->localRoll.load(), 0.0f);
        QCOMPARE(fixture->ahrs->localPitch.load(), 0.0f);
        QSettings settings("Vextral", "MoroConfig");
        // The keys are removed rather than written as 0, so a restart finds no stored offset at
        // all.
        QVERIFY(!settings.contains("attitude/localRoll"));
        QVERIFY(!settings.contains("attitude/localPitch"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc file is included after it because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(OrientationTest)
#include "tst_orientation.moc"
