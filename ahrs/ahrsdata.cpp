// The AHRS singleton's own state: the properties read from the receiver, the smoothing of the
// accelerometer and altitude, the altimeter needles, the local zero offsets and the settings.
#include "ahrsdata.h"

#include "gdl90base.h"
#include "globals.h"

#include <QMutexLocker>
#include <QSettings>
#include <QtDebug>

#include <cmath>

AHRSData* pAHRS = nullptr;

namespace {
const QString kOrganisation = QStringLiteral("Vextral");
const QString kApplication = QStringLiteral("MoroConfig");
const QString kLocalPitchKey = QStringLiteral("attitude/localPitch");
const QString kLocalRollKey = QStringLiteral("attitude/localRoll");
const QString kUseBarometricKey = QStringLiteral("settings/useBarometricAltitude");

// One step of the accelerometer low-pass, in double precision and stored as float.
float SmoothAccel(float previous, int16_t raw) {
    return static_cast<float>(static_cast<double>(previous) * 0.9 + static_cast<double>(raw) * 0.1);
}

#ifdef VEXTRAL_TSAN_PLANTED_READ
// Only in the race detector's own check (tests/tools/tsan): the copy built there reads the
// receiver's heading without its mutex, a race the detector must report.
volatile float plantedHeading = 0;
#endif
} // namespace

AHRSData::AHRSData(QQuickItem* parent) : QQuickItem(parent) {
    if (pGDL) {
        connect(pGDL, &CGDL90Base::AHRSNewData, this, &AHRSData::setNewData);
        connect(pGDL, &CGDL90Base::AHRSAliveChanged, this, &AHRSData::setAlive);
    }
    QSettings settings(kOrganisation, kApplication);
    localPitch = settings.value(kLocalPitchKey, 0.0).toFloat();
    localRoll = settings.value(kLocalRollKey, 0.0).toFloat();
    useBarometricAltitude = settings.value(kUseBarometricKey, false).toBool();
    commandTime.start();
    failureTimer.setSingleShot(true);
    connect(&failureTimer, &QTimer::timeout, this, &AHRSData::expireCommandFailure);
}

AHRSData::~AHRSData() {
    qDebug("AHRS instance Deleted");
}

// The receiver's sensor and status values are single words that its processing thread writes;
// each is read once, as it stands.
int AHRSData::accelX() const {
    return pGDL ? pGDL->accel[0].load() : 0;
}
int AHRSData::accelY() const {
    return pGDL ? pGDL->accel[1].load() : 0;
}
int AHRSData::accelZ() const {
    return pGDL ? pGDL->accel[2].load() : 0;
}
int AHRSData::accelXBias() const {
    return pGDL ? pGDL->accelBias[0].load() : 0;
}
int AHRSData::accelYBias() const {
    return pGDL ? pGDL->accelBias[1].load() : 0;
}
int AHRSData::accelZBias() const {
    return pGDL ? pGDL->accelBias[2].load() : 0;
}
int AHRSData::gyroX() const {
    return pGDL ? pGDL->gyro[0].load() : 0;
}
int AHRSData::gyroY() const {
    return pGDL ? pGDL->gyro[1].load() : 0;
}
int AHRSData::gyroZ() const {
    return pGDL ? pGDL->gyro[2].load() : 0;
}
int AHRSData::gyroXBias() const {
    return pGDL ? pGDL->gyroBias[0].load() : 0;
}
int AHRSData::gyroYBias() const {
    return pGDL ? pGDL->gyroBias[1].load() : 0;
}
int AHRSData::gyroZBias() const {
    return pGDL ? pGDL->gyroBias[2].load() : 0;
}
bool AHRSData::gpsCalibrationGood() const {
    return pGDL && pGDL->gpsCalibrationGood.load();
}

int AHRSData::filterStatus() const {
    if (!pGDL || !pGDL->deviceInfoValid.load())
        return 255;
    return pGDL->filterStatus.load();
}

int AHRSData::selected1090Input() const {
    if (!pGDL || !pGDL->deviceInfoValid.load())
        return 255;
    return pGDL->selected1090Input.load();
}

QString AHRSData::firmwareVersion() const {
    if (!pGDL || !pGDL->deviceInfoValid.load())
        return QStringLiteral("No data");
    return QString::asprintf("%d", int(pGDL->firmwareVersion.load()));
}

void AHRSData::setAlive(bool val) {
    alive = val;
    emit aliveChanged();
}

void AHRSData::setNewData(CGDL90Base* gdl) {
    if (!gdl)
        return;
    float gdlHeading, pressure, temperature;
    {
        QMutexLocker lock(&gdl->attitudeMutex);
        gdlHeading = gdl->heading;
        pressure = gdl->pressure;
        temperature = gdl->temperature;
    }

    accelXav = SmoothAccel(accelXav, gdl->accel[0].load());
    accelYav = SmoothAccel(accelYav, gdl->accel[1].load());
    accelZav = SmoothAccel(accelZav, gdl->accel[2].load());
    heading = gdlHeading;
    alive = true;

    emit aliveChanged();
    emit accelXChanged();
    emit accelYChanged();
    emit accelZChanged();
    emit gyroXChanged();
    emit gyroYChanged();
    emit gyroZChanged();

    {
        // The first altitude after start (display still 0) is taken as it is.
        QMutexLocker lock(&gdl->ownshipMutex);
        float altitude = static_cast<float>(gdl->ownship.altitude);
        if (displayAltitude != 0.0f)
            altitude = altitude * 0.05f + displayAltitude * 0.95f;
        displayAltitude = altitude;
    }

    // Until a pressure sentence has arrived the pressure is 0 and the hypsometric formula has
    // no value; the ownship-based altitude stays on display.
    if (useBarometricAltitude && pressure > 0.0f) {
        const float p0 = seaLevelPressure * 0.01f;
        const float p = pressure * 0.01f;
        const float r = p0 / p;
        const float e =
            static_cast<float>(std::pow(static_cast<double>(r), static_cast<double>(0.190223f)));
        const float h = (temperature + 273.15f) * (e - 1) / 0.0065f * 0.95f * 3.28084f +
                        barometricAltitude * 0.05f;
        barometricAltitude = h;
        displayAltitude = h;
    }

    // Needle positions in tenths of a turn. The integer parts are taken in floating point, so
    // that no value, however large, goes through an integer conversion.
    float x = displayAltitude;
    altitudeTensOfThousands = static_cast<float>(static_cast<double>(x) * 0.0001);
    x = x - static_cast<float>(std::trunc(static_cast<double>(altitudeTensOfThousands)) * 10000.0);
    altitudeThousands = static_cast<float>(static_cast<double>(x) * 0.001);
    x = x - static_cast<float>(std::trunc(static_cast<double>(altitudeThousands)) * 1000.0);
    altitudeHundreds = static_cast<float>(static_cast<double>(x) * 0.01);

    emit altitudeThousandsChanged();
    emit altitudeHundredsChanged();
    emit altitudeTensOfThousandsChanged();
    emit headingChanged();
    emit gpsCalibrationGoodChanged();
    emit selected1090InputChanged();
    emit filterStatusChanged();
#ifdef VEXTRAL_TSAN_PLANTED_READ
    plantedHeading = gdl->heading;
#endif
}

void AHRSData::setSeaLevelPressure(float val) {
    seaLevelPressure = val;
}

void AHRSData::setUseBarometricAltitude(bool val) {
    useBarometricAltitude = val;
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(kUseBarometricKey, val);
}

// The local zero offsets never reach the unit: the attitude display subtracts them.
void AHRSData::localZeroAttitude() {
    if (!pGDL)
        return;
    QMutexLocker lock(&pGDL->attitudeMutex);
    localRoll = pGDL->roll;
    localPitch = pGDL->pitch;
}

void AHRSData::localZeroRoll() {
    if (!pGDL)
        return;
    QMutexLocker lock(&pGDL->attitudeMutex);
    localRoll = pGDL->roll;
}

void AHRSData::localZeroPitch() {
    if (!pGDL)
        return;
    QMutexLocker lock(&pGDL->attitudeMutex);
    localPitch = pGDL->pitch;
}

void AHRSData::saveLocal() {
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(kLocalPitchKey, localPitch.load());
    settings.setValue(kLocalRollKey, localRoll.load());
}

void AHRSData::clearLocalZero() {
    {
        QSettings settings(kOrganisation, kApplication);
        settings.remove(kLocalPitchKey);
        settings.remove(kLocalRollKey);
    }
    localRoll = 0;
    localPitch = 0;
}
