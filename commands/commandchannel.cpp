// The command channel: SendCommand and QueueCommand frame a command and start a
// CommandSenderThread, which sends it to the unit, waits for the acknowledgement and then takes
// the commands queued behind it in turn; the outcome reaches the caller of the next SendCommand,
// and each queued command's own outcome reaches its owner as a receipt.
#include "commandchannel.h"

#include "commandcounters.h"
#include "gdl90base.h"
#include "globals.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <deque>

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

struct QueuedCommand {
    int sequence = 0;
    int length = 0;
    int retries = 0;
    unsigned int command = 0;
    quint32 token = 0;
    QObject* owner = nullptr;
    unsigned char frame[kCommandFrameBufferSize];
};

// The queued commands' numbers for their receipts; 0 stays free for "no receipt".
std::atomic<quint32> lastToken{0};

quint32 NextToken() {
    quint32 token = ++lastToken;
    if (token == 0)
        token = ++lastToken;
    return token;
}

// The channel's state shared by the callers and the sender threads.
QMutex channelMutex;
std::deque<QueuedCommand> queued;            // guarded by channelMutex
bool senderRunning = false;                  // guarded: a sender thread still sends or waits
CommandSenderThread* latestSender = nullptr; // guarded: the last started, until disposed of
std::atomic<bool> channelClosed{false};

// Starts a sender thread for one frame; channelMutex is held. token 0: no receipt.
bool StartSender(QObject* owner, int sequence, const unsigned char* frame, int length, int retries,
                 unsigned int command, quint32 token) {
    const bool result = cmdSendSuccess.load(std::memory_order_relaxed);
    auto* thread = new CommandSenderThread(sequence, frame, length, retries);
    thread->command = command;
    thread->token = token;
    // The finished thread is disposed of by the owner's thread, whichever thread sends.
    if (thread->thread() != owner->thread())
        thread->moveToThread(owner->thread());
    // Receipts cross to the owner's thread queued; they stop when the owner is gone.
    if (auto* listener = dynamic_cast<CommandOutcomeListener*>(owner))
        QObject::connect(
            thread, &CommandSenderThread::commandAnswered, owner,
            [listener](unsigned int command, int sequence, quint32 token, int outcome) {
                listener->CommandAnswered(
                    CommandReceipt{command, sequence, token, CommandOutcome(outcome)});
            });
    cmdSendSuccess.store(false, std::memory_order_relaxed);
    senderThreadBusy.store(true, std::memory_order_release);
    senderRunning = true;
    latestSender = thread;
    QObject::connect(thread, &CommandSenderThread::commandThreadFinished, owner,
                     &DisposeCommandThread);
    ++commandCounters.sent;
    thread->start();
    return result;
}

// Numbers the next command: the count goes on from 188 until the unit has reported the last
// sequence it accepted. False, with the count kept, when the command has too many arguments.
bool NextSequence(unsigned int count, uint8_t& sequence) {
    static uint8_t seq = 188;
    static bool once = false;

    if (pGDL && pGDL->deviceInfoValid.load() && !once) {
        once = true;
        seq = pGDL->ackSequence.load();
    }
    if (count > kMaxCommandArguments)
        return false;
    sequence = ++seq;
    return true;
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

CommandOutcome CommandSenderThread::SendAndAwait() {
    for (int attempt = 0; attempt < retries; ++attempt) {
        if (channelClosed.load())
            return CommandOutcome::Withdrawn;
        if (pGDL)
            pGDL->SendUDPData(frame, frameLength);
        for (int poll = 0; poll < kAckPolls; ++poll) {
            if (pGDL && pGDL->deviceInfoValid.load() && pGDL->ackSequence.load() == sequence) {
                qDebug("Got ack %d", int(pGDL->ackSequence.load()));
                ++commandCounters.acknowledged;
                return CommandOutcome::Acknowledged;
            }
            if (channelClosed.load())
                return CommandOutcome::Withdrawn;
            CommandSleep(kAckPollMs);
        }
    }
    ++commandCounters.unanswered;
    qDebug("No ack ");
    return CommandOutcome::Unanswered;
}

void CommandSenderThread::run() {
    for (;;) {
        const CommandOutcome outcome = SendAndAwait();
        const bool acknowledged = outcome == CommandOutcome::Acknowledged;
        if (token != 0)
            emit commandAnswered(command, sequence, token, int(outcome));
        QMutexLocker lock(&channelMutex);
        cmdSendSuccess.store(acknowledged, std::memory_order_relaxed);
        if (queued.empty() || channelClosed.load()) {
            senderRunning = false;
            senderThreadBusy.store(false, std::memory_order_release);
            break;
        }
        // The next command in the order given takes this thread.
        const QueuedCommand& next = queued.front();
        sequence = next.sequence;
        std::memcpy(frame, next.frame, size_t(next.length));
        frameLength = int16_t(next.length);
        retries = int16_t(next.retries);
        command = next.command;
        token = next.token;
        queued.pop_front();
        ++commandCounters.sent;
    }
    emit commandThreadFinished(this);
}

bool SendCommand(QObject* owner, unsigned int cmd, qint32* data, unsigned int count, int retries) {
    if (channelClosed.load())
        return false;
    uint8_t sequence = 0;
    if (!NextSequence(count, sequence))
        return false;
    unsigned char frame[kCommandFrameBufferSize];
    const std::size_t frameLength = FrameCommand(cmd, sequence, data, count, frame);

    if (senderThreadBusy.load(std::memory_order_acquire) && retries != 0) {
        const qint64 limitMs = qint64(kBusySleepsPerRetry) * qint64(kBusySleepMs) * retries;
        QElapsedTimer waited;
        waited.start();
        for (int i = 0; i < kBusySleepsPerRetry * retries; ++i) {
            CommandSleep(kBusySleepMs);
            if (!senderThreadBusy.load(std::memory_order_acquire) || waited.elapsed() >= limitMs)
                break;
        }
    }
    QMutexLocker lock(&channelMutex);
    if (channelClosed.load())
        return false;
    if (senderThreadBusy.load(std::memory_order_acquire) || senderRunning) {
        qDebug("No responce for previous command");
        return false;
    }
    return StartSender(owner, sequence, frame, int(frameLength), retries, cmd, 0);
}

bool QueueCommand(QObject* owner, unsigned int cmd, qint32* data, unsigned int count, int retries,
                  quint32* token) {
    if (token)
        *token = 0;
    if (channelClosed.load())
        return false;
    uint8_t sequence = 0;
    if (!NextSequence(count, sequence))
        return false;
    QueuedCommand command{};
    command.sequence = sequence;
    command.retries = retries;
    command.command = cmd;
    command.owner = owner;
    command.length = int(FrameCommand(cmd, sequence, data, count, command.frame));

    QMutexLocker lock(&channelMutex);
    if (channelClosed.load())
        return false;
    command.token = NextToken();
    if (token)
        *token = command.token;
    if (senderRunning) {
        queued.push_back(command);
        return false;
    }
    return StartSender(owner, command.sequence, command.frame, command.length, command.retries,
                       command.command, command.token);
}

void CloseCommandChannel() {
    CommandSenderThread* sender = nullptr;
    std::deque<QueuedCommand> dropped;
    {
        QMutexLocker lock(&channelMutex);
        channelClosed = true;
        dropped.swap(queued);
        sender = latestSender;
    }
    // Disposal happens on this thread, so the sender cannot be deleted while this waits.
    if (sender)
        sender->wait();
    // The dropped commands' receipts follow the stopped one's, as later events on the owner's
    // thread; none arrives once the owner is gone.
    for (const QueuedCommand& command : dropped) {
        auto* listener = dynamic_cast<CommandOutcomeListener*>(command.owner);
        if (!listener)
            continue;
        const CommandReceipt receipt{command.command, command.sequence, command.token,
                                     CommandOutcome::Withdrawn};
        QMetaObject::invokeMethod(
            command.owner, [listener, receipt] { listener->CommandAnswered(receipt); },
            Qt::QueuedConnection);
    }
}

void OpenCommandChannel() {
    channelClosed = false;
}

int QueuedCommandCount() {
    QMutexLocker lock(&channelMutex);
    return int(queued.size());
}

void DisposeCommandThread(CommandSenderThread* thread) {
    if (!thread)
        return;
    thread->wait();
    {
        QMutexLocker lock(&channelMutex);
        if (latestSender == thread)
            latestSender = nullptr;
    }
    thread->deleteLater();
}
