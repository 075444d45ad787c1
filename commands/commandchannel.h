// The acknowledged command channel to the unit: the command IDs it understands, SendCommand, the
// thread that sends one framed command and waits for the unit to report its sequence number, the
// two flags through which that thread hands its outcome to the next SendCommand, and the receipt
// with which it reports each queued command's own outcome to the command's owner.
#pragma once

#include "cobs.h"

#include <QMetaType>
#include <QThread>

#include <atomic>

// The number of send attempts each caller gives a command.
constexpr int kUserCommandRetries = 10;
constexpr int kBootSwitchRetries = 1;
constexpr int kFlashCommandRetries = 40;

// What became of one command given through QueueCommand: the unit acknowledged it, every attempt
// went unanswered, or the channel was closed before it was answered.
enum class CommandOutcome { Acknowledged, Unanswered, Withdrawn };

// The report of one queued command, sent to its owner's thread when the command is done with.
struct CommandReceipt {
    unsigned int command = 0;
    int sequence = 0;
    quint32 token = 0; // QueueCommand's number for this command, never 0
    CommandOutcome outcome = CommandOutcome::Unanswered;
};

// An owner that wants the receipt of every command it queues: the channel calls
// CommandAnswered on the owner's thread, in the order the commands were given.
class CommandOutcomeListener {
public:
    virtual void CommandAnswered(const CommandReceipt& receipt) = 0;

protected:
    ~CommandOutcomeListener() = default;
};

// Set while a sender thread runs; the thread clears it (release) after storing its outcome.
extern std::atomic<bool> senderThreadBusy;
// Whether the last finished command was acknowledged; true before the first one.
extern std::atomic<bool> cmdSendSuccess;

// The channel's waits sleep through this function (milliseconds). Tests swap it to count the
// steps of a wait instead of spending them; nullptr restores the real sleep.
using CommandSleepFunction = void (*)(unsigned long ms);
void SetCommandSleep(CommandSleepFunction sleep);
void CommandSleep(unsigned long ms);

// Sends one frame through the receiver, as often as retries says, and polls the unit's
// acknowledgement after each attempt.
class CommandSenderThread : public QThread {
    Q_OBJECT
public:
    CommandSenderThread(int sequence, const unsigned char* frame, int frameLength, int retries);
    ~CommandSenderThread() override;

    // Sender threads that exist right now (made and not yet deleted).
    static int LiveCount() { return liveCount.load(); }

    // The command's sequence number, the frame with its delimiter, and the send attempts. A
    // command queued behind this one is loaded into the same members when its turn comes.
    int32_t sequence;
    unsigned char frame[kCommandFrameBufferSize];
    int16_t frameLength;
    int16_t retries;
    // The current command's ID and its QueueCommand token (0: a SendCommand call, no receipt).
    unsigned int command = 0;
    quint32 token = 0;

signals:
    void commandThreadFinished(CommandSenderThread* thread);
    // One queued command is done with (a CommandReceipt's fields, the outcome as its int);
    // emitted on the sender thread. Plain values, which a queued connection copies without any
    // code of ours.
    void commandAnswered(unsigned int command, int sequence, quint32 token, int outcome);

protected:
    void run() override;

private:
    // Sends the current frame until it is acknowledged, its attempts are used up or the channel
    // is closed; returns which of the three ended it.
    CommandOutcome SendAndAwait();

    static std::atomic<int> liveCount;
};

Q_DECLARE_METATYPE(CommandSenderThread*)

// Frames one command and hands it to a sender thread, waiting (sleeping, up to 150 ms per
// retry) while another command is in flight and dropping it when the channel stays busy: the
// upgrade thread's blocking call. The finished thread is disposed of on the thread of owner (the
// singleton), whichever thread sends. Returns whether the previous command was acknowledged
// (true before the first), or false when this one was not started. Not reentrant: calls from two
// threads must not overlap.
bool SendCommand(QObject* owner, unsigned int cmd, qint32* data, unsigned int count, int retries);
// Frames one command and returns at once: the command starts a sender thread when the channel is
// idle, or waits its turn on the running sender thread behind those given before it. Returns
// false when it was not taken (too many arguments, channel closed) or was queued behind another
// (whose outcome is not known yet); otherwise as SendCommand. For the window's thread. A taken
// command gets a token (stored in *token when given, else 0): when owner is a
// CommandOutcomeListener, its receipt carries that token.
bool QueueCommand(QObject* owner, unsigned int cmd, qint32* data, unsigned int count, int retries,
                  quint32* token = nullptr);
// Closes the channel: drops the queued commands, stops the running sender between two polls and
// waits for it, so that no command leaves after the call returns; every later command is refused
// until OpenCommandChannel. The dropped and stopped commands are reported withdrawn. Call it on
// the owner's thread.
void CloseCommandChannel();
// Lets commands through again after CloseCommandChannel (a new window).
void OpenCommandChannel();
// Commands waiting behind the one in flight.
int QueuedCommandCount();
// Waits for a finished sender thread to end and schedules its deletion.
void DisposeCommandThread(CommandSenderThread* thread);
