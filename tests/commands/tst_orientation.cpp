// The slots that set the unit up, by what the unit receives: the mounting matrix for every
// attitude and heading, fine alignment steps, EEPROM, biases and 1090 input; and the local
// zero offsets across a restart.
#include "gdl90protocol.h"
#include "ahrsdata.h"
#include "fakeunit.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using gdl90::kDegToRad;

namespace {
// "1 0 0 / 0 1 0 / 0 0 1" as the nine words the unit receives.
QVector<int> Words(const QString& rows) {
    // Removing the slashes leaves double spaces, whose empty parts are skipped. A matrix element
    // of 1 is 32768 in the unit's words, so "0 -1 0" gives 0, -32768, 0.
    QVector<int> words;
    for (const QString& v : QString(rows).remove('/').split(' ', Qt::SkipEmptyParts))
        words.append(v.toInt() * 32768);
    return words;
}

// Stores the matrix as the receiver would hold it after a report from the unit: floats, with the
// word 32768 turned back into 1.0.
void SetReceiverMatrix(CGDL90& gdl, const QString& rows) {
    const QVector<int> w = Words(rows);
    for (int i = 0; i < 9; ++i)
        gdl.orientationMatrix[i] = float(w[i]) / 32768.0f;
}

// A rotation about the unit's x axis by the given degrees, in the unit's words.
QVector<double> RollWords(double degrees) {
    // For 2 degrees c is about 32748.0 and s about 1143.6. The values stay unrounded, so a
    // comparison with the unit's whole words needs a tolerance.
    const double r = degrees * kDegToRad, c = std::cos(r) * 32768, s = std::sin(r) * 32768;
    return {32768, 0, 0, 0, c, s, 0, -s, c};
}
} // namespace

// One FakeUnit serves the whole run, while init() and cleanup() surround every test function and
// every data row with a new AHRSData. A test puts the reported state into unit->gdl, calls a slot
// on ahrs and reads the resulting command with unit->Receive(). Every command a test causes must
// be read, because cleanup() fails on a pending one.
class OrientationTest : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;
    std::unique_ptr<FakeUnit> unit;
    std::unique_ptr<AHRSData> ahrs;
    std::unique_ptr<MessageLog> log;

    // Sets the accelerometer reading from which setOrientation() tells which axis points up or
    // down.
    void SetAccel(int x, int y, int z) {
        unit->gdl.accel[0] = int16_t(x);
        unit->gdl.accel[1] = int16_t(y);
        unit->gdl.accel[2] = int16_t(z);
    }

private slots:
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        // This must come before the first AHRSData, which loads the saved zero offsets when it is
        // built: setPath() has no effect on QSettings objects that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        unit = std::make_unique<FakeUnit>();
        QVERIFY(unit->Start());
        log = std::make_unique<MessageLog>();
    }
    void cleanupTestCase() {
        // The sender thread has to be done before the unit it sends to is destroyed.
        QVERIFY(ChannelIdle());
        log.reset();
        unit.reset();
    }
    void init() {
        ahrs = std::make_unique<AHRSData>();
        // Rows of fineAlignment() leave other matrices in the shared unit, so each test starts
        // again from the identity.
        SetReceiverMatrix(unit->gdl, "1 0 0 / 0 1 0 / 0 0 1");
        log->Take();
    }
    void cleanup() {
        QVERIFY(ChannelIdle());
        QVERIFY(!unit->HasPending());
        ahrs.reset();
    }

    void mountingMatrix_data() {
        QTest::addColumn<QVector<int>>("accel");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QString>("matrix"); // empty: nothing sent
        QTest::addColumn<QString>("message");
        struct Class {
            const char* name;
            QVector<int> accel;
            const char* message;
            const char* matrices[4];
        };
        // The third column of every matrix is the accelerometer reading divided by 4096: Y down,
        // {0, -4096, 0}, has the column 0, -1, 0 in all four orientations. The orientation only
        // turns the other two columns about that axis. Every matrix has determinant +1, and
        // together they are the 24 axis-aligned rotations, so a mirrored or repeated matrix is a
        // typing error.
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
        // An axis counts when its reading is beyond 2000 in either direction; exactly 2000 does
        // not. The rows below hold both sides of that limit for Z and Y, and the near side for X.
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
        // The axes are tried in the order Z, Y, X and the first one beyond the limit decides, not
        // the largest: Z at 2001 beats Y at -4096, and the Y message is not logged either.
        QTest::newRow("Z wins over Y") << QVector<int>{0, -4096, 2001} << 0 << up << "";
        QTest::newRow("Y wins over X")
            << QVector<int>{4096, 3000, 0} << 0 << "1 0 0 / 0 0 1 / 0 -1 0"
            << "Left side up";
        QTest::newRow("orientation 4") << QVector<int>{0, 0, 4096} << 4 << ""
                                       << "";
        QTest::newRow("orientation -1") << QVector<int>{0, 0, 4096} << -1 << ""
                                        << "";
        // The message depends on the accelerometer alone, so it appears even though orientation 4
        // has no matrix and nothing is sent.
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
        // Set beforehand so that the check after the call proves setOrientation() cleared it. That
        // holds for the rows that send nothing as well.
        ahrs->alignmentMatrixValid = true;
        ahrs->setOrientation(orientation);
        QVERIFY(!ahrs->alignmentMatrixValid);
        QCOMPARE(log->Take(), message.isEmpty() ? QStringList() : QStringList{message});
        if (matrix.isEmpty()) {
            // SendCommand starts its thread at once: nothing running means nothing sent.
            QVERIFY(!senderThreadBusy);
            QCOMPARE(CommandSenderThread::LiveCount(), 0);
            return;
        }
        const UnitCommand c = unit->Receive();
        QCOMPARE(c.id, 3);
        // The tenth word is 1 for a mounting matrix; the fine alignment commands carry 0 there.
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
        // The fake unit goes on reporting the identity, so the second step must build on the
        // matrix AHRSData kept from the first. Starting from the report again would end at 1
        // degree, with a sine word near 572 instead of 1144.
        QTest::newRow("two roll steps before the unit reports")
            << identity << QVector<QPointF>{{1, 0}, {1, 0}} << RollWords(2) << 1.0 << QPointF(2, 0);
        QTest::newRow("starts from the unit's matrix")
            << "0 -1 0 / -1 0 0 / 0 0 -1" << QVector<QPointF>{{0, 0}}
            << QVector<double>{0, -32768, 0, -32768, 0, 0, 0, 0, -32768} << 0.0 << QPointF(0, 0);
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
        SetReceiverMatrix(unit->gdl, reported);
        QSignalSpy rollSpy(ahrs.get(), &AHRSData::adjustmentRollChanged);
        QSignalSpy pitchSpy(ahrs.get(), &AHRSData::adjustmentPitchChanged);
        UnitCommand c;
        for (const QPointF& step : steps) {
            ahrs->adjustAngle(float(step.x()), float(step.y()));
            QCOMPARE(log->Take().first(), QString::asprintf("Adjust %f %f", step.x(), step.y()));
            c = unit->Receive();
            QCOMPARE(c.id, 3);
            QCOMPARE(c.args.size(), 10);
            QCOMPARE(c.args[9], 0);
            QVERIFY(ChannelIdle());
            // Drops what the command channel logged for this step, so that the next step's
            // "Adjust" line is the first one again.
            log->Take();
        }
        for (int i = 0; i < 9; ++i)
            QVERIFY2(
                std::fabs(c.args[i] - expected[i]) <= tolerance,
                qPrintable(
                    QString("word %1: %2, expected %3").arg(i).arg(c.args[i]).arg(expected[i])));
        QCOMPARE(ahrs->adjustmentRoll, float(adjustment.x()));
        QCOMPARE(ahrs->adjustmentPitch, float(adjustment.y()));
        // Both signals come once per step, even for an angle whose step is 0: the two (1, 0) steps
        // also give two pitch signals.
        QCOMPARE(rollSpy.count(), steps.size());
        QCOMPARE(pitchSpy.count(), steps.size());
        QVERIFY(ahrs->alignmentMatrixValid);
    }

    // The starting matrix, then the matrix after the pitch step and after the roll step.
    void fineAlignmentLogsEachStage() {
        ahrs->adjustAngle(0, 90);
        const QStringList lines = log->Take();
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[1], QString("1.000000\t0.000000\t0.000000"));
        QCOMPARE(lines[4], QString("-0.000000\t0.000000\t1.000000"));
        QCOMPARE(lines[9], QString("-1.000000\t0.000000\t-0.000000"));
        unit->Receive();
    }

    // A new mounting orientation makes the next step start from what the unit reports.
    void mountingResetsFineAlignment() {
        SetAccel(0, 0, 4096);
        ahrs->adjustAngle(0, 90);
        unit->Receive();
        QVERIFY(ChannelIdle());
        ahrs->setOrientation(0);
        unit->Receive();
        QVERIFY(ChannelIdle());
        // A step of (0, 0) sends its starting matrix unchanged. If setOrientation() had not
        // dropped the kept matrix, the 90 degree pitch from above would come out here instead of
        // the identity.
        ahrs->adjustAngle(0, 0);
        QCOMPARE(unit->Receive().args, Words("1 0 0 / 0 1 0 / 0 0 1") << 0);
    }

    void zeroAngleUsesCurrentAttitude() {
        // zeroAngle() has to act like adjustAngle(0, 90) for this attitude: the words match the
        // (0, 90) row of fineAlignment(), and the pitch is added to the adjustment with its sign
        // unchanged.
        unit->gdl.roll = 0;
        unit->gdl.pitch = 90;
        ahrs->zeroAngle();
        QCOMPARE(unit->Receive().args, (QVector<int>{0, 0, 32768, 0, 32768, 0, -32768, 0, 0, 0}));
        QCOMPARE(ahrs->adjustmentPitch, 90.0f);
    }

    // The adjustments are back at 0, and said so, before command 8 leaves.
    void saveEEPROMClearsAdjustmentsFirst() {
        // Both adjustments start away from 0, so the checks in the signal handler can see them
        // being cleared.
        ahrs->adjustAngle(1, -2);
        unit->Receive();
        QVERIFY(ChannelIdle());
        log->Take();
        QVector<bool> channelBusyAtSignal;
        // The handler runs inside saveEEPROM(), on the same thread, and records whether the sender
        // was already busy. A failing QCOMPARE returns from the lambda only, but it also skips the
        // append, so the comparison with the one-element vector below fails too.
        connect(ahrs.get(), &AHRSData::adjustmentRollChanged, this, [&] {
            QCOMPARE(ahrs->adjustmentRoll, 0.0f);
            QCOMPARE(ahrs->adjustmentPitch, 0.0f);
            channelBusyAtSignal.append(senderThreadBusy.load());
        });
        QSignalSpy pitchSpy(ahrs.get(), &AHRSData::adjustmentPitchChanged);
        ahrs->saveEEPROM();
        QCOMPARE(channelBusyAtSignal, QVector<bool>{false});
        QCOMPARE(pitchSpy.count(), 1);
        const UnitCommand c = unit->Receive();
        QCOMPARE(c.id, 8);
        QCOMPARE(c.args, QVector<int>{0});
        QCOMPARE(log->Take().first(), QString("Save eeprom"));
    }

    void oneWordCommands_data() {
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<int>("value"); // -1000000: the slot takes none
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("word");
        QTest::newRow("resetEEPROM") << QByteArray("resetEEPROM") << -1000000 << 4 << 0;
        QTest::newRow("setAccelXBias") << QByteArray("setAccelXBias") << -123 << 5 << -123;
        QTest::newRow("setAccelYBias") << QByteArray("setAccelYBias") << 456 << 6 << 456;
        // 70000 does not fit in 16 bits, so this row shows that the bias travels as a full 32-bit
        // word.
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
        if (value == -1000000)
            QVERIFY(QMetaObject::invokeMethod(ahrs.get(), slot.constData()));
        else
            QVERIFY(QMetaObject::invokeMethod(ahrs.get(), slot.constData(), Q_ARG(int, value)));
        const UnitCommand c = unit->Receive();
        QCOMPARE(c.id, id);
        QCOMPARE(c.args, QVector<int>{word});
        if (id == 4)
            QCOMPARE(log->Take().first(), QString("Reset eeprom"));
    }

    // Writing the property sends the command; what it reads stays what the unit reported.
    void selected1090InputFollowsTheUnit() {
        // The getter reads the receiver's value, not the one last written: it stays 0 after the
        // command has gone out and turns to 1 when the unit's report does.
        unit->gdl.selected1090Input = 0;
        QVERIFY(ahrs->setProperty("selected1090Input", 1));
        QCOMPARE(unit->Receive().args, QVector<int>{1});
        QCOMPARE(ahrs->property("selected1090Input").toInt(), 0);
        unit->gdl.selected1090Input = 1;
        QCOMPARE(ahrs->property("selected1090Input").toInt(), 1);
    }

    void clearLocalZeroAcrossRestart() {
        ahrs->localRoll = 3.5f;
        ahrs->localPitch = -2.25f;
        ahrs->saveLocal();
        // A new object stands for the restart. It is built before the old one is destroyed, so the
        // offsets it loads must already have been stored by saveLocal() and cannot depend on a
        // destructor.
        ahrs = std::make_unique<AHRSData>();
        QCOMPARE(ahrs->localRoll.load(), 3.5f);
        QCOMPARE(ahrs->localPitch.load(), -2.25f);
        ahrs->clearLocalZero();
        QCOMPARE(ahrs->localRoll.load(), 0.0f);
        ahrs = std::make_unique<AHRSData>();
        QCOMPARE(ahrs->localRoll.load(), 0.0f);
        QCOMPARE(ahrs->localPitch.load(), 0.0f);
        // Offsets of 0 after a restart could also come from stored zeros. Looking at the settings
        // directly shows that clearLocalZero() removed the keys.
        QSettings settings("Vextral", "MoroConfig");
        QVERIFY(!settings.contains("attitude/localRoll"));
        QVERIFY(!settings.contains("attitude/localPitch"));
    }
};

// Provides a QCoreApplication for the sender thread's events without needing a display.
QTEST_GUILESS_MAIN(OrientationTest)
#include "tst_orientation.moc"
