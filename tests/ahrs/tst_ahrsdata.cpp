// The AHRS singleton: smoothing, altitude and needles, barometric altitude, the values shown
// before the unit's first status, the order of its signals, and the settings it keeps.
#include "ahrsdata.h"
#include "gdl90base.h"
#include "globals.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {
using Signal = void (AHRSData::*)();

// The table behind SignalLog: a notification missing here goes unnoticed by the log, so a new one
// must be added for the order and silence tests to see it. The order of the entries does not
// matter, since the log records the order of emission. The flash, adjustment and
// useBarometricAltitude signals are listed although an update must not emit them, so that a stray
// one shows up as a mismatch.
const std::vector<std::pair<Signal, QString>>& AllSignals() {
    static const std::vector<std::pair<Signal, QString>> signalList = {
        {&AHRSData::aliveChanged, "aliveChanged"},
        {&AHRSData::accelXChanged, "accelXChanged"},
        {&AHRSData::accelYChanged, "accelYChanged"},
        {&AHRSData::accelZChanged, "accelZChanged"},
        {&AHRSData::gyroXChanged, "gyroXChanged"},
        {&AHRSData::gyroYChanged, "gyroYChanged"},
        {&AHRSData::gyroZChanged, "gyroZChanged"},
        {&AHRSData::flashProgressChanged, "flashProgressChanged"},
        {&AHRSData::flashFailedChanged, "flashFailedChanged"},
        {&AHRSData::flashCompletedChanged, "flashCompletedChanged"},
        {&AHRSData::altitudeThousandsChanged, "altitudeThousandsChanged"},
        {&AHRSData::altitudeHundredsChanged, "altitudeHundredsChanged"},
        {&AHRSData::altitudeTensOfThousandsChanged, "altitudeTensOfThousandsChanged"},
        {&AHRSData::gpsCalibrationGoodChanged, "gpsCalibrationGoodChanged"},
        {&AHRSData::headingChanged, "headingChanged"},
        {&AHRSData::filterStatusChanged, "filterStatusChanged"},
        {&AHRSData::selected1090InputChanged, "selected1090InputChanged"},
        {&AHRSData::useBarometricAltitudeChanged, "useBarometricAltitudeChanged"},
        {&AHRSData::adjustmentRollChanged, "adjustmentRollChanged"},
        {&AHRSData::adjustmentPitchChanged, "adjustmentPitchChanged"},
    };
    return signalList;
}

// Every notification of the singleton, by name, in the order emitted.
struct SignalLog : QObject {
    QStringList names;
    // Must be built before the calls under test, as earlier emissions are lost. Passing `this` as
    // the context object drops the connections when the log is destroyed.
    explicit SignalLog(AHRSData& ahrs) {
        for (const auto& [signal, name] : AllSignals()) {
            // A structured binding cannot be captured by a lambda in C++17, and the slot runs long
            // after the loop, so it captures this named copy by value.
            const QString n = name;
            connect(&ahrs, signal, this, [this, n] { names.append(n); });
        }
    }
};

// The 14 signals one setNewData call must emit, in exactly this order; the tests compare it with
// the log as a whole list, so a missing, extra or swapped signal fails.
const QStringList kUpdateSignals = {
    "aliveChanged",
    "accelXChanged",
    "accelYChanged",
    "accelZChanged",
    "gyroXChanged",
    "gyroYChanged",
    "gyroZChanged",
    "altitudeThousandsChanged",
    "altitudeHundredsChanged",
    "altitudeTensOfThousandsChanged",
    "headingChanged",
    "gpsCalibrationGoodChanged",
    "selected1090InputChanged",
    "filterStatusChanged",
};

// Absolute tolerance, inclusive at the limit. A NaN or infinite reading makes the comparison false
// and so fails the test.
bool Near(float actual, double expected, double tolerance) {
    return std::fabs(double(actual) - expected) <= tolerance;
}
} // namespace

// QtTest runs init and cleanup around each test function, and around each data row, so a row gets
// its own receiver and empty settings. The tests share the global pGDL and the settings store, and
// create AHRSData themselves after init has set pGDL; those instances are gone before cleanup
// takes the receiver away.
class TestAHRSData : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;
    std::unique_ptr<CGDL90> gdl;

    // Sets the altitude under the receiver's own mutex. The lock ends with this function, so it is
    // not held when the test goes on to call setNewData.
    void SetOwnshipAltitude(int32_t feet) {
        QMutexLocker lock(&gdl->ownshipMutex);
        gdl->ownship.altitude = feet;
    }

private slots:
    // Runs once before the other tests and must come before the first QSettings is created,
    // because a changed path does not affect existing objects. It sends the settings to a
    // temporary directory that is removed with the test object.
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    // Clearing the store first matters because AHRSData takes up saved values in a new instance: a
    // zero or barometric choice left by one test would change the starting point of the next.
    void init() {
        QSettings("Vextral", "MoroConfig").clear();
        gdl = std::make_unique<CGDL90>(0);
        pGDL = gdl.get();
    }

    // The global is cleared before the receiver is destroyed, so it does not point to a dead
    // object in between.
    void cleanup() {
        pGDL = nullptr;
        gdl.reset();
    }

    // Expected values follow new = 0.9 * old + 0.1 * raw from a start of 0. For 4096: 409.6, then
    // 368.64 + 409.6 = 778.24, then 700.416 + 409.6 = 1110.016.
    void accelerometerSmoothing_data() {
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QVector<double>>("expected");
        QTest::newRow("X 4096") << 0 << 4096 << QVector<double>{409.6, 778.24, 1110.016};
        QTest::newRow("Y -4096, sign kept")
            << 1 << -4096 << QVector<double>{-409.6, -778.24, -1110.016};
        QTest::newRow("Z 16384") << 2 << 16384 << QVector<double>{1638.4, 3112.96, 4440.064};
    }
    void accelerometerSmoothing() {
        QFETCH(int, axis);
        QFETCH(int, raw);
        QFETCH(QVector<double>, expected);
        AHRSData ahrs;
        gdl->accel[axis] = static_cast<int16_t>(raw);
        const float* averages[] = {&ahrs.accelXav, &ahrs.accelYav, &ahrs.accelZav};
        const char* names[] = {"accelXav", "accelYav", "accelZav"};
        for (double value : expected) {
            ahrs.setNewData(gdl.get());
            QCOMPARE(*averages[axis], float(value));
            QCOMPARE(ahrs.property(names[axis]).toFloat(), float(value));
        }
        // Comparing with 0 leaves no room for rounding, so an update of one axis that leaks into
        // another average is caught however small it is.
        for (int other = 0; other < 3; ++other)
            if (other != axis)
                QCOMPARE(*averages[other], 0.0f);
        // The name is built from the axis, so 0 gives accelX and 2 gives accelZ. This property is
        // the raw reading, which stays unsmoothed after three updates.
        QCOMPARE(ahrs.property(QByteArray("accel") + char('X' + axis)).toInt(), raw);
    }

    // Here the previous value weighs 0.95 and the new one 0.05: 1000 then 2000 gives 950 + 100 =
    // 1050, and -200 then -400 gives -190 - 20 = -210. A displayed 0 counts as no previous value,
    // so 3000 after 0 is shown at once and not as 150.
    void ownshipAltitudeSmoothing_data() {
        QTest::addColumn<QVector<int>>("altitudes");
        QTest::addColumn<QVector<double>>("expected");
        QTest::newRow("1000 then 2000") << QVector<int>{1000, 2000} << QVector<double>{1000, 1050};
        QTest::newRow("first after 0 unsmoothed")
            << QVector<int>{0, 3000, 3000} << QVector<double>{0, 3000, 3000};
        QTest::newRow("negative") << QVector<int>{-200, -400} << QVector<double>{-200, -210};
    }
    void ownshipAltitudeSmoothing() {
        QFETCH(QVector<int>, altitudes);
        QFETCH(QVector<double>, expected);
        AHRSData ahrs;
        for (int i = 0; i < altitudes.size(); ++i) {
            SetOwnshipAltitude(altitudes[i]);
            ahrs.setNewData(gdl.get());
            QCOMPARE(ahrs.displayAltitude, float(expected[i]));
        }
    }

    // Each needle shows what is left below the one before it: 12345 gives 12345 / 10000 = 1.2345,
    // then 2345 / 1000 = 2.345, then 345 / 100 = 3.45. The remainder keeps the sign of the
    // altitude, so -12345 gives -2.345 and not 7.655.
    void needleSplit_data() {
        QTest::addColumn<int>("altitude");
        QTest::addColumn<double>("tensOfThousands");
        QTest::addColumn<double>("thousands");
        QTest::addColumn<double>("hundreds");
        QTest::newRow("12345") << 12345 << 1.2345 << 2.345 << 3.45;
        QTest::newRow("-500") << -500 << -0.05 << -0.5 << -5.0;
        QTest::newRow("-12345") << -12345 << -1.2345 << -2.345 << -3.45;
        QTest::newRow("9999") << 9999 << 0.9999 << 9.999 << 9.99;
        QTest::newRow("35000") << 35000 << 3.5 << 5.0 << 0.0;
    }
    // One update is enough, because a new instance displays 0 and takes the first altitude
    // unsmoothed.
    void needleSplit() {
        QFETCH(int, altitude);
        QFETCH(double, tensOfThousands);
        QFETCH(double, thousands);
        QFETCH(double, hundreds);
        AHRSData ahrs;
        SetOwnshipAltitude(altitude);
        ahrs.setNewData(gdl.get());
        // The three tolerances all amount to 0.1 ft on their own scale: 1e-5 of 10000, 1e-4 of
        // 1000 and 1e-3 of 100.
        QVERIFY2(Near(ahrs.property("altitudeTensOfThousands").toFloat(), tensOfThousands, 1e-5),
                 qPrintable(QString::number(ahrs.altitudeTensOfThousands, 'g', 9)));
        QVERIFY2(Near(ahrs.property("altitudeThousands").toFloat(), thousands, 1e-4),
                 qPrintable(QString::number(ahrs.altitudeThousands, 'g', 9)));
        QVERIFY2(Near(ahrs.property("altitudeHundreds").toFloat(), hundreds, 1e-3),
                 qPrintable(QString::number(ahrs.altitudeHundreds, 'g', 9)));
    }

    void barometricAltitude_data() {
        QTest::addColumn<float>("pressure");
        QTest::addColumn<float>("temperature");
        QTest::addColumn<double>("expected");
        QTest::newRow("89874.6 Pa, 15 C") << 89874.6f << 15.0f << 3186.9;
        // This pressure equals the default sea-level setting checked in seaLevelPressureIsNotKept,
        // so the altitude is 0; the next row lies above it and must come out negative.
        QTest::newRow("sea-level pressure") << 101320.734375f << 15.0f << 0.0;
        QTest::newRow("above sea-level pressure, -10 C") << 103000.0f << -10.0f << -393.9;
    }
    void barometricAltitude() {
        QFETCH(float, pressure);
        QFETCH(float, temperature);
        QFETCH(double, expected);
        AHRSData ahrs;
        ahrs.setUseBarometricAltitude(true);
        // An ownship altitude far from the expected results, so the comparison of displayAltitude
        // below shows that the barometric value has replaced it.
        SetOwnshipAltitude(5000);
        gdl->pressure = pressure;
        gdl->temperature = temperature;
        ahrs.setNewData(gdl.get());
        QVERIFY2(Near(ahrs.barometricAltitude, expected, 0.1),
                 qPrintable(QString::number(ahrs.barometricAltitude, 'f', 3)));
        QCOMPARE(ahrs.displayAltitude, ahrs.barometricAltitude);

        // The next update weighs the same new value 0.95 and the previous one 0.05.
        const float first = ahrs.barometricAltitude;
        ahrs.setNewData(gdl.get());
        // The first reading was already 0.95 of the computed altitude, blended with a previous 0.
        // The second adds 0.05 of that reading, hence the factor 1.05: 3186.9 becomes about
        // 3346.2.
        QVERIFY2(Near(ahrs.barometricAltitude, first * 1.05, 0.01),
                 qPrintable(QString::number(ahrs.barometricAltitude, 'f', 3)));
    }

    void barometricSettingShiftsTheReading() {
        // A higher altimeter setting reads higher at the same static pressure.
        AHRSData ahrs;
        ahrs.setUseBarometricAltitude(true);
        gdl->pressure = 90000;
        gdl->temperature = 15;
        ahrs.setNewData(gdl.get());
        const float standard = ahrs.barometricAltitude;
        AHRSData other;
        other.setSeaLevelPressure(103000);
        QCOMPARE(other.property("seaLevelPressure").toFloat(), 103000.0f);
        // Both readings come from the first update of a new instance and so carry the same 0.95
        // weight. A second update of either would shift it by 5 percent, about 150 ft here, which
        // is more than the margin tested.
        other.setNewData(gdl.get());
        QVERIFY(other.barometricAltitude > standard + 100);
    }

    void noPressureYetKeepsOwnshipAltitude() {
        AHRSData ahrs;
        ahrs.setUseBarometricAltitude(true);
        SetOwnshipAltitude(12345);
        ahrs.setNewData(gdl.get());
        QCOMPARE(ahrs.displayAltitude, 12345.0f);
        QCOMPARE(ahrs.barometricAltitude, 0.0f);
        // Guards the needles against a non-finite result from working out an altitude without a
        // pressure.
        QVERIFY(std::isfinite(ahrs.altitudeTensOfThousands));
        QVERIFY(Near(ahrs.altitudeHundreds, 3.45, 1e-3));

        // Once the first pressure sentence is in, the barometric value takes over.
        gdl->pressure = 89874.6f;
        gdl->temperature = 15;
        ahrs.setNewData(gdl.get());
        // Same result as the first row of barometricAltitude: the smoothing starts from the
        // barometric value's own 0, and the 12345 displayed until now has no part in it.
        QVERIFY(Near(ahrs.displayAltitude, 3186.9, 0.1));
    }

    // setNewData is not called here: the properties read the receiver directly, and
    // deviceInfoValid alone decides between its fields and the placeholders "No data" and 255.
    void valuesBeforeAndAfterDeviceInformation() {
        AHRSData ahrs;
        gdl->firmwareVersion = 7;
        gdl->filterStatus = 1;
        gdl->selected1090Input = 1;
        QCOMPARE(ahrs.property("firmwareVersion").toString(), QString("No data"));
        QCOMPARE(ahrs.property("filterStatus").toInt(), 255);
        QCOMPARE(ahrs.property("selected1090Input").toInt(), 255);
        gdl->deviceInfoValid = true;
        QCOMPARE(ahrs.property("firmwareVersion").toString(), QString("7"));
        QCOMPARE(ahrs.property("filterStatus").toInt(), 1);
        QCOMPARE(ahrs.property("selected1090Input").toInt(), 1);
        // 200 would read -56 if the version passed through a signed byte.
        gdl->firmwareVersion = 200;
        QCOMPARE(ahrs.property("firmwareVersion").toString(), QString("200"));
    }

    // Values that go wrong with the wrong width or sign: -32768 is the lowest 16-bit number, -5
    // would read 65531 if taken as unsigned, and 300 does not fit in a byte.
    void signedSensorValues() {
        AHRSData ahrs;
        gdl->gyro[2] = -32768;
        gdl->accelBias[0] = -5;
        gdl->gyroBias[1] = 300;
        QCOMPARE(ahrs.property("gyroZ").toInt(), -32768);
        QCOMPARE(ahrs.property("accelXBias").toInt(), -5);
        QCOMPARE(ahrs.property("gyroYBias").toInt(), 300);
    }

    void updateSignalsInOrder() {
        AHRSData ahrs;
        SignalLog log(ahrs);
        QSignalSpy alive(&ahrs, &AHRSData::aliveChanged);
        QSignalSpy filter(&ahrs, &AHRSData::filterStatusChanged);
        gdl->heading = 271.0f;

        ahrs.setNewData(gdl.get());
        QCOMPARE(log.names, kUpdateSignals);
        QCOMPARE(ahrs.property("heading").toFloat(), 271.0f);
        // No setAlive call was made: new data by itself marks the unit as alive.
        QVERIFY(ahrs.property("alive").toBool());

        // The same values again still notify every binding.
        ahrs.setNewData(gdl.get());
        QCOMPARE(log.names, kUpdateSignals + kUpdateSignals);
        QCOMPARE(alive.count(), 2);
        QCOMPARE(filter.count(), 2);
    }

    // The test makes no connection itself; constructing AHRSData while pGDL is set does it.
    // QTRY_COMPARE runs the event loop while it waits, so the check also holds for queued
    // delivery. The average of 100 is one smoothing step, 0.1 * 1000.
    void receiverSignalsReachTheSingleton() {
        AHRSData ahrs;
        QSignalSpy alive(&ahrs, &AHRSData::aliveChanged);
        gdl->accel[0] = 1000;
        emit gdl->AHRSNewData(gdl.get());
        QTRY_COMPARE(alive.count(), 1);
        QVERIFY(ahrs.isAlive());
        QCOMPARE(ahrs.accelXav, 100.0f);
        emit gdl->AHRSAliveChanged(false);
        QTRY_COMPARE(alive.count(), 2);
        QVERIFY(!ahrs.isAlive());
    }

    void setAliveAlwaysNotifies() {
        AHRSData ahrs;
        QSignalSpy alive(&ahrs, &AHRSData::aliveChanged);
        ahrs.setAlive(true);
        ahrs.setAlive(true);
        QCOMPARE(alive.count(), 2);
        QVERIFY(ahrs.property("alive").toBool());
        // The property's write route must notify as well; setProperty returns false if the
        // property is missing or read-only.
        QVERIFY(ahrs.setProperty("alive", false));
        QCOMPARE(alive.count(), 3);
        QVERIFY(!ahrs.isAlive());
    }

    void settersOfOwnStateEmitNothing() {
        AHRSData ahrs;
        SignalLog log(ahrs);
        ahrs.setSeaLevelPressure(100000);
        ahrs.setUseBarometricAltitude(true);
        ahrs.localZeroAttitude();
        ahrs.saveLocal();
        ahrs.clearLocalZero();
        QCOMPARE(log.names, QStringList());
        QCOMPARE(ahrs.seaLevelPressure, 100000.0f);
    }

    void seaLevelPressureIsNotKept() {
        {
            // The inner scope destroys the first instance, so a value saved on destruction would
            // also be found by the next one.
            AHRSData ahrs;
            QCOMPARE(ahrs.seaLevelPressure, 101320.734375f);
            ahrs.setSeaLevelPressure(99000);
        }
        AHRSData again;
        QCOMPARE(again.seaLevelPressure, 101320.734375f);
    }

    void barometricChoiceKeptAcrossInstances() {
        {
            AHRSData ahrs;
            QVERIFY(!ahrs.useBarometricAltitude);
            ahrs.setUseBarometricAltitude(true);
        }
        AHRSData again;
        QVERIFY(again.property("useBarometricAltitude").toBool());
        // The choice was stored without a saveLocal call. The file name is the one QSettings uses
        // for its native format on Unix: organization, then application with the suffix .conf.
        QVERIFY(QFileInfo::exists(settingsDir.filePath("Vextral/MoroConfig.conf")));
    }

    void localZeroKeptAcrossInstances_data() {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<float>("roll");
        QTest::addColumn<float>("pitch");
        QTest::newRow("attitude") << "localZeroAttitude" << 3.5f << -2.25f;
        QTest::newRow("roll only") << "localZeroRoll" << 3.5f << 0.0f;
        QTest::newRow("pitch only") << "localZeroPitch" << 0.0f << -2.25f;
    }
    // Three instances in turn: the first takes the zero without saving, the second must start from
    // 0 and then saves, the third must load what was saved. The slots for one axis leave the other
    // at 0, and that 0 is what the settings then hold.
    void localZeroKeptAcrossInstances() {
        QFETCH(QString, slot);
        QFETCH(float, roll);
        QFETCH(float, pitch);
        gdl->roll = 3.5f;
        gdl->pitch = -2.25f;
        {
            AHRSData ahrs;
            // Calling by name checks that the slot is visible to the meta-object system;
            // invokeMethod returns false for an unknown name. The call is direct because the
            // object lives in this thread, so the results can be read on the next line.
            QVERIFY(QMetaObject::invokeMethod(&ahrs, slot.toLatin1().constData()));
            QCOMPARE(ahrs.localRoll.load(), roll);
            QCOMPARE(ahrs.localPitch.load(), pitch);
        }
        {
            // Taken but not saved: gone with the instance.
            AHRSData ahrs;
            QCOMPARE(ahrs.localRoll.load(), 0.0f);
            QCOMPARE(ahrs.localPitch.load(), 0.0f);
            QVERIFY(QMetaObject::invokeMethod(&ahrs, slot.toLatin1().constData()));
            ahrs.saveLocal();
        }
        AHRSData again;
        QCOMPARE(again.localRoll.load(), roll);
        QCOMPARE(again.localPitch.load(), pitch);
        QSettings settings("Vextral", "MoroConfig");
        QCOMPARE(settings.value("attitude/localRoll").toFloat(), roll);
        QCOMPARE(settings.value("attitude/localPitch").toFloat(), pitch);
    }

    void clearLocalZeroRemovesTheSettings() {
        gdl->roll = -7.5f;
        gdl->pitch = 1.5f;
        {
            AHRSData ahrs;
            ahrs.localZeroAttitude();
            ahrs.saveLocal();
        }
        {
            AHRSData ahrs;
            QCOMPARE(ahrs.localRoll.load(), -7.5f);
            ahrs.clearLocalZero();
            QCOMPARE(ahrs.localRoll.load(), 0.0f);
            QCOMPARE(ahrs.localPitch.load(), 0.0f);
        }
        QSettings settings("Vextral", "MoroConfig");
        // clearLocalZero removes the keys itself, with no saveLocal after it; a stored 0 would
        // fail here.
        QVERIFY(!settings.contains("attitude/localRoll"));
        QVERIFY(!settings.contains("attitude/localPitch"));
        AHRSData again;
        QCOMPARE(again.localRoll.load(), 0.0f);
        QCOMPARE(again.localPitch.load(), 0.0f);
    }

    // Text that is not a number gives 0, while numeric text is still converted, and the bad roll
    // does not spoil the pitch beside it.
    void unreadableSettingsGiveDefaults() {
        {
            QSettings settings("Vextral", "MoroConfig");
            settings.setValue("attitude/localRoll", "level");
            settings.setValue("attitude/localPitch", "1.5");
        }
        AHRSData ahrs;
        QCOMPARE(ahrs.localRoll.load(), 0.0f);
        QCOMPARE(ahrs.localPitch.load(), 1.5f);
    }

    // The slots in their declared order; the ones not built yet are skipped.
    void slotsInDeclarationOrder() {
        const QStringList order = {
            "setAlive",
            "setNewData",
            "setOrientation",
            "resetEEPROM",
            "setAccelXBias",
            "setAccelYBias",
            "setAccelZBias",
            "setGyroXBias",
            "setGyroYBias",
            "setGyroZBias",
            "saveEEPROM",
            "saveLocal",
            "sendFirmware",
            "openPort",
            "adjustAngle",
            "zeroAngle",
            "clearLocalZero",
            "localZeroAttitude",
            "localZeroRoll",
            "localZeroPitch",
            "commandThreadFinished",
            "flashFinished",
            "flashFailedFromThread",
            "flashRestartUnconfirmedFromThread",
            "flashProblemFromThread",
            "flashProgressFromThread",
            "setSeaLevelPressure",
            "setSelected1090Input",
            "setUseBarometricAltitude",
            "expireCommandFailure",
        };
        const QMetaObject& meta = AHRSData::staticMetaObject;
        QStringList declared;
        // Starting at methodOffset leaves out the slots inherited from QObject. The meta-object
        // lists slots as they are declared, and an overload or a slot with a default argument
        // appears once per form, so its name would repeat here.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            if (meta.method(i).methodType() == QMetaMethod::Slot)
                declared << QString::fromLatin1(meta.method(i).name());
        // Names in the list but not in the class drop out, so the list may run ahead of it. A slot
        // declared but not listed makes the comparison fail, so a new slot must be entered above
        // at its place.
        QStringList expected;
        for (const QString& name : order)
            if (declared.contains(name))
                expected << name;
        QCOMPARE(declared, expected);
        // Without this check the test would also pass with two empty lists.
        QVERIFY(declared.contains("commandThreadFinished"));
    }

    void destructionIsLogged() {
        auto* ahrs = new AHRSData;
        // Must be registered before the delete. QtTest fails the test if the expected message does
        // not arrive, so this line is the actual check.
        QTest::ignoreMessage(QtDebugMsg, "AHRS instance Deleted");
        delete ahrs;
    }
};

int main(int argc, char** argv) {
    // Created before the test object and destroyed after it, so the application exists throughout
    // the run; QTRY_COMPARE and queued signals need it.
    QGuiApplication app(argc, argv);
    TestAHRSData test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ahrsdata.moc"
