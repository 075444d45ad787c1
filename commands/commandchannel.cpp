// The command channel: SendCommand frames a command and starts a CommandSenderThread, which
// sends it to the unit and waits for the acknowledgement; the outcome reaches the caller of the
// next SendCommand.
#include "commandchannel.h"

#include "commandcounters.h"
#include "gdl90base.h"
#include "globals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

std::atomic<bool> senderThreadBusy{false};
std::atomic<bool> cmdSendSuccess{true};
std::atomic<int> CommandSenderThread::liveCount{0};

namespace {
std::atomic<CommandSleepFunction> sleepFunction{nullptr};

// Polls per attempt, and the pauses of the two waits.
constexpr int kAckPolls = 20;
constexpr unsigned long kAckPollMs = 5;
constexpr int kBusySleepsPerRetry = 15;
constexpr unsigned long kBusySleepMs = 10;

const int kSenderThreadType = qRegisterMetaType<CommandSenderThread*>("CommandSenderThread*");

// Set while SendCommand on this thread waits for the previous command: the window's thread
// keeps its event loop turning meanwhile, and nothing that loop runs may start a second wait.
thread_local bool waitingForChannel = false;

bool OnWindowThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// One step of SendCommand's wait. The window's thread goes on painting, running its timers and
// taking queued calls (the finished sender among them) but holds back user input, which is
// delivered once the wait is over; any other thread simply sleeps.
void ChannelWaitStep(unsigned long ms) {
    if (sleepFunction.load() || !OnWindowThread()) {
        CommandSleep(ms);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(int(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
} // namespace

void SetCommandSleep(CommandSleepFunction sleep) {
    sleepFunction = sleep;
}

void CommandSleep(unsigned long ms) {
    if (CommandSleepFunction sleep = sleepFunction.load())
        sleep(ms);
    else
        QThread::msleep(ms);
}

CommandSenderThread::CommandSenderThread(int sequence, const unsigned char* data, int length,
                                         int retries)
    : sequence(sequence), frameLength(0), retries(int16_t(retries)) {
    Q_UNUSED(kSenderThreadType);
    if (length < 0)
        length = 0;
    if (length > int(sizeof(frame)))
        length = int(sizeof(frame));
    std::copy(data, data + length, frame);
    frameLength = int16_t(length);
    ++liveCount;
}

CommandSenderThread::~CommandSenderThread() {
    --liveCount;
}

void CommandSenderThread::run() {
    for (int attempt = 0; attempt < retries; ++attempt) {
        if (pGDL)
            pGDL->SendUDPData(frame, frameLength);
        for (int poll = 0; poll < kAckPolls; ++poll) {
            if (pGDL && pGDL->deviceInfoValid.load() && pGDL->ackSequence.load() == sequence) {
                qDebug("Got ack %d", int(pGDL->ackSequence.load()));
                ++commandCounters.acknowledged;
                cmdSendSuccess.store(true, std::memory_order_relaxed);
                senderThreadBusy.store(false, std::memory_order_release);
                emit commandThreadFinished(this);
                return;
            }
            CommandSleep(kAckPollMs);
        }
    }
    ++commandCounters.unanswered;
    qDebug("No ack ");
    cmdSendSuccess.store(false, std::memory_order_relaxed);
    senderThreadBusy.store(false, std::memory_order_release);
    emit commandThreadFinished(this);
}

bool SendCommand(QObject* owner, unsigned int cmd, qint32* data, unsigned int count, int retries) {
    // The sequence counts on from 188 until the unit has reported the last one it accepted.
    static uint8_t seq = 188;
    static bool once = false;

    if (pGDL && pGDL->deviceInfoValid.load() && !once) {
        once = true;
        seq = pGDL->ackSequence.load();
    }
    if (count > kMaxCommandArguments)
        return false;
    ++seq;
    // A call made during the wait below moves seq on; this command keeps its own number.
    const uint8_t sequence = seq;

    unsigned char frame[kCommandFrameBufferSize];
    const std::size_t frameLength = FrameCommand(cmd, sequence, data, count, frame);

    // A call made from inside another call's wait finds the channel taken, and does not wait.
    if (waitingForChannel) {
        qDebug("No responce for previous command");
        return false;
    }
    if (senderThreadBusy.load(std::memory_order_acquire) && retries != 0) {
        waitingForChannel = true;
        const qint64 limitMs = qint64(kBusySleepsPerRetry) * qint64(kBusySleepMs) * retries;
        QElapsedTimer waited;
        waited.start();
        for (int i = 0; i < kBusySleepsPerRetry * retries; ++i) {
            ChannelWaitStep(kBusySleepMs);
            if (!senderThreadBusy.load(std::memory_order_acquire) || waited.elapsed() >= limitMs)
                break;
        }
        waitingForChannel = false;
    }
    if (senderThreadBusy.load(std::memory_order_acquire)) {
        qDebug("No responce for previous command");
        return false;
    }

    const bool result = cmdSendSuccess.load(std::memory_order_relaxed);
    auto* thread = new CommandSenderThread(sequence, frame, int(frameLength), retries);
    // The finished thread is disposed of by the owner's thread, whichever thread sends.
    if (thread->thread() != owner->thread())
        thread->moveToThread(owner->thread());
    cmdSendSuccess.store(false, std::memory_order_relaxed);
    senderThreadBusy.store(true, std::memory_order_release);
    QObject::connect(thread, &CommandSenderThread::commandThreadFinished, owner,
                     &DisposeCommandThread);
    ++commandCounters.sent;
    thread->start();
    return result;
}

void DisposeCommandThread(CommandSenderThread* thread) {
    if (!thread)
        return;
    thread->wait();
    thread->deleteLater();
}
