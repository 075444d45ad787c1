// The QML singleton `AHRS`: what the pages see of the unit's attitude system, the slots through
// which they command it, and what became of those commands.
#pragma once

// 1 in a service build; the build sets it for every target that uses this header.
#ifndef VEXTRAL_SERVICE_BUILD
#define VEXTRAL_SERVICE_BUILD 0
#endif

#include "commandchannel.h"
#include "commandoutcomes.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>

class CGDL90Base;

class AHRSData : public QQuickItem, public CommandOutcomeListener {
    Q_OBJECT
    Q_PROPERTY(bool alive READ isAlive WRITE setAlive NOTIFY aliveChanged)
    Q_PROPERTY(int accelX READ accelX NOTIFY accelXChanged)
    Q_PROPERTY(int accelY READ accelY NOTIFY accelYChanged)
    Q_PROPERTY(int accelZ READ accelZ NOTIFY accelZChanged)
    Q_PROPERTY(int accelXBias READ accelXBias CONSTANT)
    Q_PROPERTY(int accelYBias READ accelYBias CONSTANT)
    Q_PROPERTY(int accelZBias READ accelZBias CONSTANT)
    Q_PROPERTY(float accelXav READ getAccelXav CONSTANT)
    Q_PROPERTY(float accelYav READ getAccelYav CONSTANT)
    Q_PROPERTY(float accelZav READ getAccelZav CONSTANT)
    Q_PROPERTY(int gyroX READ gyroX NOTIFY gyroXChanged)
    Q_PROPERTY(int gyroY READ gyroY NOTIFY gyroYChanged)
    Q_PROPERTY(int gyroZ READ gyroZ NOTIFY gyroZChanged)
    Q_PROPERTY(int gyroXBias READ gyroXBias CONSTANT)
    Q_PROPERTY(int gyroYBias READ gyroYBias CONSTANT)
    Q_PROPERTY(int gyroZBias READ gyroZBias CONSTANT)
    Q_PROPERTY(bool gpsCalibrationGood READ gpsCalibrationGood NOTIFY gpsCalibrationGoodChanged)
    Q_PROPERTY(float flashProgress READ getFlashProgress NOTIFY flashProgressChanged)
    Q_PROPERTY(bool flashFailed READ getFlashFailed NOTIFY flashFailedChanged)
    Q_PROPERTY(bool flashCompleted READ getFlashCompleted NOTIFY flashCompletedChanged)
    // The image was written but the unit did not confirm its restart (see FlashUpgradeThread).
    Q_PROPERTY(bool flashRestartUnconfirmed READ getFlashRestartUnconfirmed NOTIFY
                   flashRestartUnconfirmedChanged)
    Q_PROPERTY(float altitudeThousands READ getAltitudeThousands NOTIFY altitudeThousandsChanged)
    Q_PROPERTY(float altitudeHundreds READ getAltitudeHundreds NOTIFY altitudeHundredsChanged)
    Q_PROPERTY(float altitudeTensOfThousands READ getAltitudeTensOfThousands NOTIFY
                   altitudeTensOfThousandsChanged)
    Q_PROPERTY(float heading READ getHeading NOTIFY headingChanged)
    Q_PROPERTY(float seaLevelPressure READ getSeaLevelPressure WRITE setSeaLevelPressure)
    Q_PROPERTY(int filterStatus READ filterStatus NOTIFY filterStatusChanged)
    Q_PROPERTY(int selected1090Input READ selected1090Input WRITE setSelected1090Input NOTIFY
                   selected1090InputChanged)
    Q_PROPERTY(bool useBarometricAltitude READ getUseBarometricAltitude WRITE
                   setUseBarometricAltitude NOTIFY useBarometricAltitudeChanged)
    // Never changes: declared constant so that the pages' bindings on it stay quiet.
    Q_PROPERTY(bool isDebug READ isDebug CONSTANT)
    Q_PROPERTY(float adjustmentRoll READ getAdjustmentRoll NOTIFY adjustmentRollChanged)
    Q_PROPERTY(float adjustmentPitch READ getAdjustmentPitch NOTIFY adjustmentPitchChanged)
    Q_PROPERTY(QString firmwareVersion READ firmwareVersion CONSTANT)
    // The kinds of command that wait for the unit, by name ("orientation", "alignment", "save",
    // "reset", "input1090", "accelXBias" ... "gyroZBias"), each with how many wait.
    Q_PROPERTY(QVariantMap waitingCommands READ waitingCommands NOTIFY commandOutcomeChanged)
    // What the page says when every attempt of a command went unanswered; empty otherwise. It
    // goes at the next command or after 5 s.
    Q_PROPERTY(QString commandFailure READ commandFailure NOTIFY commandOutcomeChanged)
    // The fine alignment the unit acknowledged (adjustmentRoll and adjustmentPitch are what was
    // asked for), and whether a change asked for was left unconfirmed.
    Q_PROPERTY(float acknowledgedRoll READ acknowledgedRoll NOTIFY commandOutcomeChanged)
    Q_PROPERTY(float acknowledgedPitch READ acknowledgedPitch NOTIFY commandOutcomeChanged)
    Q_PROPERTY(bool adjustmentUnconfirmed READ adjustmentUnconfirmed NOTIFY commandOutcomeChanged)
    // The mounting orientation (0 to 3) the unit last acknowledged from this application; -1
    // before the first.
    Q_PROPERTY(
        int acknowledgedOrientation READ acknowledgedOrientation NOTIFY commandOutcomeChanged)

public:
    explicit AHRSData(QQuickItem* parent = nullptr);
    ~AHRSData() override;

    bool isAlive() const { return alive; }
    int accelX() const;
    int accelY() const;
    int accelZ() const;
    int accelXBias() const;
    int accelYBias() const;
    int accelZBias() const;
    float getAccelXav() const { return accelXav; }
    float getAccelYav() const { return accelYav; }
    float getAccelZav() const { return accelZav; }
    int gyroX() const;
    int gyroY() const;
    int gyroZ() const;
    int gyroXBias() const;
    int gyroYBias() const;
    int gyroZBias() const;
    bool gpsCalibrationGood() const;
    float getFlashProgress() const { return flashProgress; }
    bool getFlashFailed() const { return flashFailed; }
    bool getFlashCompleted() const { return flashCompleted; }
    bool getFlashRestartUnconfirmed() const { return flashRestartUnconfirmed; }
    float getAltitudeThousands() const { return altitudeThousands; }
    float getAltitudeHundreds() const { return altitudeHundreds; }
    float getAltitudeTensOfThousands() const { return altitudeTensOfThousands; }
    float getHeading() const { return heading; }
    float getSeaLevelPressure() const { return seaLevelPressure; }
    int filterStatus() const;
    int selected1090Input() const;
    bool getUseBarometricAltitude() const { return useBarometricAltitude; }
    // True only in a service build (CMake option VEXTRAL_SERVICE_BUILD), which shows the
    // calibration page, the fine alignment and the firmware upgrade.
    bool isDebug() const { return VEXTRAL_SERVICE_BUILD != 0; }
    float getAdjustmentRoll() const { return adjustmentRoll; }
    float getAdjustmentPitch() const { return adjustmentPitch; }
    QString firmwareVersion() const;
    QVariantMap waitingCommands() const;
    QString commandFailure() const { return commandBook.Failure(); }
    float acknowledgedRoll() const { return commandBook.AcknowledgedRoll(); }
    float acknowledgedPitch() const { return commandBook.AcknowledgedPitch(); }
    bool adjustmentUnconfirmed() const;
    int acknowledgedOrientation() const { return commandBook.AcknowledgedOrientation(); }
    const CommandOutcomeBook& commandOutcomes() const { return commandBook; }

signals:
    void aliveChanged();
    void accelXChanged();
    void accelYChanged();
    void accelZChanged();
    void gyroXChanged();
    void gyroYChanged();
    void gyroZChanged();
    void flashProgressChanged();
    void flashFailedChanged();
    void flashCompletedChanged();
    void flashRestartUnconfirmedChanged();
    void altitudeThousandsChanged();
    void altitudeHundredsChanged();
    void altitudeTensOfThousandsChanged();
    void gpsCalibrationGoodChanged();
    void headingChanged();
    void filterStatusChanged();
    void selected1090InputChanged();
    void useBarometricAltitudeChanged();
    void adjustmentRollChanged();
    void adjustmentPitchChanged();
    // Something of waitingCommands, commandFailure or the acknowledged values changed.
    void commandOutcomeChanged();
    // One command given from the pages was answered: its kind's name, and whether the unit
    // acknowledged it (false: every attempt went unanswered).
    void commandAnswered(const QString& kind, bool acknowledged);

    // The local-zero slots and the three setters of this object's own state live in
    // ahrsdata.cpp; the slots that command the unit, openPort and the disposal of finished
    // command threads in orientation.cpp; the firmware upgrade's slots in firmware.cpp.
public slots:
    void setAlive(bool val);
    void setNewData(CGDL90Base* gdl);
    void setOrientation(int orientation);
    void resetEEPROM();
    void setAccelXBias(int accel);
    void setAccelYBias(int accel);
    void setAccelZBias(int accel);
    void setGyroXBias(int gyro);
    void setGyroYBias(int gyro);
    void setGyroZBias(int gyro);
    void saveEEPROM();
    void saveLocal();
    void sendFirmware(QString name);
    void openPort();
    void adjustAngle(float roll, float pitch);
    void zeroAngle();
    void clearLocalZero();
    void localZeroAttitude();
    void localZeroRoll();
    void localZeroPitch();
    void commandThreadFinished(CommandSenderThread* thread);
    void flashFinished();
    void flashFailedFromThread();
    void flashRestartUnconfirmedFromThread();
    void flashProblemFromThread(const QString& problem);
    void flashProgressFromThread(float val);
    void setSeaLevelPressure(float val);
    void setSelected1090Input(int command);
    void setUseBarometricAltitude(bool val);
    // The failure line's timer step: clears the line once it has been shown for 5 s.
    void expireCommandFailure();

public:
    // The channel's receipt of a command given on this object's thread.
    void CommandAnswered(const CommandReceipt& receipt) override;
    // Gives one command of a kind the pages show: on this object's thread it is queued and its
    // outcome kept; elsewhere as SendCommand. target: what the unit holds once it takes it.
    bool GiveCommand(CommandKind kind, unsigned int cmd, qint32* data, unsigned int count,
                     const CommandTarget& target = {});
    // The clock of the failure line's 5 s, in milliseconds; tests give their own. An empty
    // function restores the monotonic clock.
    void SetCommandClock(std::function<qint64()> clock);

    // Frames one command for the sender thread (commands/commandchannel.h), with this object
    // disposing of it. On this object's thread it returns at once (QueueCommand); elsewhere it
    // waits for a busy channel (SendCommand). Returns whether the previous command was
    // acknowledged (true before the first), or false when this one was not started or queued.
    bool SendCommand(unsigned int cmd, qint32* data, unsigned int count, int retries);
    // Matrix entries as the unit's words: each x 32768, truncated toward zero.
    static void ConvertMatrixToData(float* matrix, int* data, int count);
    // Command 3 with the nine entries and the orientation flag as tenth word.
    void sendOrientationMatrix(float* matrix, bool flag);
    void sendOrientationMatrix(float* matrix, bool flag, const CommandTarget& target);

public:
    // The values behind the properties, and the state of the smoothing, the upgrade, the
    // altimeter needles and the local zero.
    bool alive = false;
    float accelXav = 0, accelYav = 0, accelZav = 0;
    float flashProgress = 0;
    bool flashFailed = false;
    bool flashCompleted = false;
    bool flashRestartUnconfirmed = false;
    // Why the last upgrade failed or what it left in doubt, for a person; empty otherwise.
    QString flashProblem;
    float alignmentMatrix[9] = {};
    bool alignmentMatrixValid = false;
    float altitudeThousands = 0;
    float altitudeHundreds = 0;
    float altitudeTensOfThousands = 0;
    float displayAltitude = 0;
    float barometricAltitude = 0;
    float heading = 0;
    // Read by the attitude painter on the render thread, hence atomic.
    std::atomic<float> localRoll{0};
    std::atomic<float> localPitch{0};
    // 29.92 inches of mercury.
    float seaLevelPressure = 101320.734375f;
    bool useBarometricAltitude = false;
    float adjustmentRoll = 0, adjustmentPitch = 0;

private:
    qint64 CommandNow() const;

    CommandOutcomeBook commandBook;
    std::function<qint64()> commandClock;
    QElapsedTimer commandTime;
    QTimer failureTimer;
};

// The one singleton, made on the QML engine's first request.
extern AHRSData* pAHRS;
