// The firmware upgrade's thread: it checks the image, brings the unit into its boot image,
// erases the sectors the image goes to, writes the image block by block through the command
// channel and closes with the word that tells the unit its application is whole.
#pragma once

#include <QFile>
#include <QThread>

class intelhex;

// The upgrade's prescribed pauses (boot switch and close) sleep through this function
// (milliseconds). Tests swap it to shorten or count them; nullptr restores the real sleep.
using FlashSleepFunction = void (*)(unsigned long ms);
void SetFlashSleep(FlashSleepFunction sleep);

class FlashUpgradeThread : public QThread {
    Q_OBJECT
public:
    // owner disposes of the finished command threads (the singleton, on the window's thread).
    FlashUpgradeThread(QObject* owner, const QString& name);

    // The whole upgrade on the calling thread; run() calls it.
    void Upgrade();

    QObject* owner;
    // The image, opened read-only before the thread starts.
    QFile firmwareFile;

signals:
    void flashProgress(float progress);
    void flashFailed();
    // Why the upgrade failed or what is left in doubt, for a person; emitted just before
    // flashFailed or flashRestartUnconfirmed.
    void flashProblem(const QString& problem);
    // The closing word was acknowledged but command 15 was not: the unit holds a whole image,
    // which it starts at its next reset, but it did not confirm that it restarted.
    void flashRestartUnconfirmed();

protected:
    void run() override;

private:
    // Logs the reason, then emits flashProblem and flashFailed.
    void Fail(const QString& reason);
    bool SwitchToBoot();
    // Each returns why it failed, or nothing.
    QString Erase();
    QString WriteBlocks(intelhex& image);
    // How the closing steps ended.
    enum class CloseOutcome { kRestarted, kRestartUnconfirmed, kFailed };
    CloseOutcome Close();
    // Sends one command once the channel is idle and waits for its own acknowledgement.
    bool SendConfirmed(unsigned int cmd, qint32* data, unsigned int count, int retries);
};

// The one upgrade thread, while it exists.
extern FlashUpgradeThread* flashThread;
