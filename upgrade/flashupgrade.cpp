// The firmware upgrade's thread, which AHRSData::sendFirmware starts: it checks the image
// before it touches the unit, switches the unit to its boot image, erases, writes the
// image in blocks of up to 32 words, and writes the closing word only when every block has been
// acknowledged, so a failed upgrade leaves the unit in its boot image, ready for the next one.
#include "flashupgrade.h"

#include "commandchannel.h"
#include "flashimage.h"
#include "gdl90base.h"
#include "globals.h"
#include "intelhex.h"

#include <QElapsedTimer>
#include <QtDebug>

#include <algorithm>
#include <vector>

FlashUpgradeThread* flashThread = nullptr;

namespace {
std::atomic<FlashSleepFunction> sleepFunction{nullptr};

void FlashSleep(unsigned long ms) {
    if (FlashSleepFunction sleep = sleepFunction.load())
        sleep(ms);
    else
        QThread::msleep(ms);
}

constexpr int kBootSwitchAttempts = 8;
constexpr unsigned long kBootStepMs = 1500;
constexpr unsigned long kBootAttemptMs = 2000;
constexpr unsigned long kCloseMs = 1500;

// A command occupies the channel for about 100 ms per attempt. The wait for its outcome is only
// a safety net (the sender thread always ends), so it is generous: a loaded machine stretches
// the sender's polling sleeps.
constexpr qint64 kWaitMsPerRetry = 500;
constexpr qint64 kWaitMarginMs = 5000;

// Waits until no sender thread runs. Polled finely: a block's round trip takes a few ms.
bool WaitForIdleChannel(int retries) {
    QElapsedTimer timer;
    timer.start();
    const qint64 limit = kWaitMsPerRetry * retries + kWaitMarginMs;
    while (senderThreadBusy.load(std::memory_order_acquire)) {
        if (timer.elapsed() > limit)
            return false;
        QThread::usleep(200);
    }
    return true;
}

// As the debug messages print addresses: %X.
QString Hex(uint32_t value) {
    return QString::number(value, 16).toUpper();
}

bool SendOne(QObject* owner, unsigned int cmd, qint32 value, int retries) {
    return SendCommand(owner, cmd, &value, 1, retries);
}
} // namespace

void SetFlashSleep(FlashSleepFunction sleep) {
    sleepFunction = sleep;
}

FlashUpgradeThread::FlashUpgradeThread(QObject* owner, const QString& name)
    : owner(owner), firmwareFile(name) {}

void FlashUpgradeThread::run() {
    Upgrade();
}

bool FlashUpgradeThread::SendConfirmed(unsigned int cmd, qint32* data, unsigned int count,
                                       int retries) {
    if (!WaitForIdleChannel(retries))
        return false;
    SendCommand(owner, cmd, data, count, retries);
    // The channel was idle, so the command went to a sender thread; its outcome is in
    // cmdSendSuccess once the thread has cleared the busy flag.
    return WaitForIdleChannel(retries) && cmdSendSuccess.load(std::memory_order_relaxed);
}

void FlashUpgradeThread::Fail(const QString& reason) {
    qDebug("%s", qPrintable(reason));
    emit flashProblem(reason);
    emit flashFailed();
}

void FlashUpgradeThread::Upgrade() {
    // The image is decoded and checked before anything reaches the unit.
    intelhex image;
    ReadFlashImage(firmwareFile.readAll().toStdString(), image);
    const FlashImageCheck check = CheckFlashImage(image);
    if (!check.accepted) {
        qDebug("Invalid firmware image %s", qPrintable(firmwareFile.fileName()));
        Fail(QString::fromStdString(check.problem));
        return;
    }

    if (!SwitchToBoot()) {
        Fail(QStringLiteral("Unable to switch to boot image"));
        return;
    }
    if (const QString problem = Erase(); !problem.isEmpty()) {
        Fail(problem);
        return;
    }
    if (const QString problem = WriteBlocks(image); !problem.isEmpty()) {
        // The closing word is not written: the unit stays in its boot image.
        Fail(problem);
        return;
    }
    switch (Close()) {
    case CloseOutcome::kRestarted:
        break;
    case CloseOutcome::kRestartUnconfirmed:
        qDebug("closing command not acknowledged");
        emit flashProblem(QStringLiteral("image written; the unit did not confirm its restart "
                                         "(command 15 not acknowledged): power-cycle it"));
        emit flashRestartUnconfirmed();
        break;
    case CloseOutcome::kFailed:
        Fail(QStringLiteral("closing write at %1 not acknowledged").arg(Hex(kFlashValidWordAddress)));
        break;
    }
}

bool FlashUpgradeThread::SwitchToBoot() {
    for (int attempt = 0; attempt < kBootSwitchAttempts; ++attempt) {
        const bool valid = pGDL && pGDL->deviceInfoValid.load();
        if (valid && pGDL->bootMode.load() == 0) {
            qDebug("Running boot, sending flash erase");
            return true;
        }
        if (valid) {
            SendOne(owner, kCmdBootSwitchFirst, 0, kBootSwitchRetries);
            // Only a status message sent after the switch counts.
            pGDL->deviceInfoValid = false;
            FlashSleep(kBootStepMs);
            SendOne(owner, kCmdBootSwitchStep, 0, kBootSwitchRetries);
            FlashSleep(kBootStepMs);
            SendOne(owner, kCmdBootSwitchLast, 0, kBootSwitchRetries);
            FlashSleep(kBootStepMs);
            SendOne(owner, kCmdBootSwitchStep, 0, kBootSwitchRetries);
            FlashSleep(kBootStepMs);
        }
        FlashSleep(kBootAttemptMs);
    }
    return false;
}

QString FlashUpgradeThread::Erase() {
    for (uint32_t address : kFlashEraseAddresses) {
        qint32 code = FindFlashSector(address);
        if (!SendConfirmed(kCmdEraseFlashSector, &code, 1, kFlashCommandRetries))
            return QStringLiteral("erase of sector %1 not acknowledged").arg(code / 8);
    }
    return QString();
}

QString FlashUpgradeThread::WriteBlocks(intelhex& image) {
    const float total = static_cast<float>(image.memory.size());
    unsigned long sent = 0;
    std::vector<qint32> args;
    args.reserve(2 + kFlashBlockWords);
    image.cursor = image.memory.begin();
    while (image.cursor != image.memory.end()) {
        const FlashBlock block = NextFlashBlock(image);
        const int n = int(block.words.size());
        args.assign({qint32(block.start), qint32(n)});
        for (uint32_t word : block.words)
            args.push_back(qint32(word));
        // Each block waits for its own acknowledgement before the next one goes out, so no
        // block is written after one that the unit did not take.
        const bool acknowledged =
            SendConfirmed(kCmdWriteFlash, args.data(), unsigned(args.size()), kFlashCommandRetries);
        sent += 4 * unsigned(n);
        // The padding words of a block that ends inside a word count as sent, so the bytes
        // sent can pass the image's size; the fraction stops at 1.
        emit flashProgress(std::min(1.0f, static_cast<float>(sent) / total));
        qDebug("block %X %d", block.start, n);
        if (!acknowledged)
            return QStringLiteral("flash stalled at %1").arg(Hex(block.start));
    }
    return QString();
}

FlashUpgradeThread::CloseOutcome FlashUpgradeThread::Close() {
    qint32 closing[3] = {qint32(kFlashValidWordAddress), 1, qint32(kFlashValidWordValue)};
    if (!WaitForIdleChannel(kFlashCommandRetries))
        return CloseOutcome::kFailed;
    SendCommand(owner, kCmdWriteFlash, closing, 3, kFlashCommandRetries);
    WaitForIdleChannel(kFlashCommandRetries);
    // Command 15 goes out either way: the unit starts its application only if the closing word
    // arrived. Its result says whether it did.
    const bool closingWritten =
        SendOne(owner, kCmdBootSwitchLast, qint32(kFlashValidWordAddress), kBootSwitchRetries);
    FlashSleep(kCloseMs);
    const bool restarted = WaitForIdleChannel(kBootSwitchRetries) && cmdSendSuccess.load();
    if (!closingWritten)
        return CloseOutcome::kFailed;
    // Otherwise the image is whole in the unit's flash; at most its restart is in doubt.
    return restarted ? CloseOutcome::kRestarted : CloseOutcome::kRestartUnconfirmed;
}
