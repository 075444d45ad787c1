// The acknowledged command channel to the unit: the command IDs it understands, SendCommand, the
// thread that sends one framed command and waits for the unit to report its sequence number, and
// the two flags through which that thread hands its outcome to the next SendCommand.
#pragma once

#include "cobs.h"

#include <QMetaType>
#include <QThread>

#include <atomic>

// The commands the unit understands, with the number of send attempts each caller gives them.
enum CommandID : unsigned int {
    kCmdBootSwitchFirst = 2,   // 1 word, 0
    kCmdOrientationMatrix = 3, // 9 matrix entries x 32768, then the orientation flag
    kCmdResetEEPROM = 4,       // 1 word, 0: the unit's factory orientation
    kCmdAccelXBias = 5,
    kCmdAccelYBias = 6,
    kCmdAccelZBias = 7,
    kCmdSaveEEPROM = 8, // 1 word, 0
    kCmdGyroXBias = 9,
    kCmdGyroYBias = 10,
    kCmdGyroZBias = 11,
    kCmdEraseFlashSector = 12, // 1 word, the sector code
    kCmdWriteFlash = 13,       // start address, n, then n data words
    kCmdBootSwitchStep = 14,   // 1 word, 0
    kCmdBootSwitchLast = 15,   // 1 word; also closes an upgrade
    kCmdSelect1090Input = 16,  // 1 word, 0 or 1
};
constexpr int kUserCommandRetries = 10;
constexpr int kBootSwitchRetries = 1;
constexpr int kFlashCommandRetries = 40;

// Set while a sender thread runs; the thread clears it (release) after storing its outcome.
extern std::atomic<bool> senderThreadBusy;
// Whether the last finished command was acknowledged; true before the first one.
extern std::atomic<bool> cmdSendSuccess;

// The channel's waits sleep through this function (milliseconds); on the window's thread the
// wait for a busy channel turns the event loop instead. Tests swap it to count the steps of a
// wait instead of spending them; nullptr restores the real sleep and the window's wait.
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

    // The command's sequence number, the frame with its delimiter, and the send attempts.
    int32_t sequence;
    unsigned char frame[kCommandFrameBufferSize];
    int16_t frameLength;
    int16_t retries;

signals:
    void commandThreadFinished(CommandSenderThread* thread);

protected:
    void run() override;

private:
    static std::atomic<int> liveCount;
};

Q_DECLARE_METATYPE(CommandSenderThread*)

// Frames one command and hands it to a sender thread; the finished thread is disposed of on the
// thread of owner (the singleton), whichever thread sends. Returns whether the previous command
// was acknowledged (true before the first), or false when this one was not started. Not
// reentrant: calls from two threads must not overlap.
bool SendCommand(QObject* owner, unsigned int cmd, qint32* data, unsigned int count, int retries);
// Waits for a finished sender thread to end and schedules its deletion.
void DisposeCommandThread(CommandSenderThread* thread);
