// GDL90 framing on the live path: datagrams into the de-framer, its frames into the fixed pool
// of message buffers with its queue, and the decode loop that empties it.
#include "gdl90base.h"

#include <QThread>

#include <algorithm>
#include <cstring>

namespace {
constexpr int kDecodeBatch = 20;

// The receiver whose frames this thread queues with the decode loop's wake-up held back (see
// DecoderWakeHold), and whether a wake-up is owed.
thread_local const CGDL90Base* heldWakeFor = nullptr;
thread_local bool wakeOwed = false;
} // namespace

CGDL90Base::DecoderWakeHold::DecoderWakeHold(CGDL90Base& r) : receiver(r) {
    heldWakeFor = &receiver;
    wakeOwed = false;
}

CGDL90Base::DecoderWakeHold::~DecoderWakeHold() {
    heldWakeFor = nullptr;
    if (wakeOwed) {
        wakeOwed = false;
        receiver.WakeDecoder();
    }
}

void CGDL90Base::WakeDecoder() {
    // The decode loop announces that it is about to wait before it looks at the queue, so
    // either it sees the messages queued or we see it waiting; a busy loop costs no wake-up.
    if (decoderWaiting.load()) {
        QMutexLocker wait(&messageWaitMutex);
        messageAvailable.wakeOne();
    }
}

void CGDL90Base::ParseBuffer(unsigned char* data, int length) {
    deframer.Feed(data, length, *this);
}

void CGDL90Base::ParseLiveBuffer(unsigned char* data, int length) {
    if (playingLogFile)
        return;
    QMutexLocker lock(&deframerMutex);
    if (!playingLogFile)
        ParseBuffer(data, length);
}

void CGDL90Base::FrameAccepted(const unsigned char* message, uint32_t length) {
    QueueFrame(message, length);
}

void CGDL90Base::FrameRejected() {
    ++counters.mismatchedCrcs;
    std::fputs("Mismatched CRC\n", seams.console);
    std::fflush(seams.console);
}

void CGDL90Base::FrameOverflowed() {
    ++droppedFrames;
}

void CGDL90Base::QueueFrame(const unsigned char* message, uint32_t length) {
    messageQueueMutex.lock();
    if (freeMessages.isEmpty()) {
        messageQueueMutex.unlock();
        // Only the decode loop frees buffers: a wake-up held back is given now.
        if (heldWakeFor == this && wakeOwed) {
            wakeOwed = false;
            WakeDecoder();
        }
        if (seams.poolFullHandler)
            seams.poolFullHandler();
        messageQueueMutex.lock();
    }
    if (freeMessages.isEmpty()) {
        // A buffer comes back only when the queue's reader takes a message; when that is this
        // very thread, waiting would never end: the frame is dropped.
        if (queueReaderThread.load() == QThread::currentThreadId()) {
            ++droppedFrames;
            messageQueueMutex.unlock();
            return;
        }
        // A wait, not a loss: GetMessage wakes us as soon as it returns a buffer; the 10 ms
        // bound keeps stopRequest noticed even without a wake-up.
        ++poolWaits;
        while (freeMessages.isEmpty() && !stopRequest)
            bufferAvailable.wait(&messageQueueMutex, 10);
        if (freeMessages.isEmpty()) {
            ++droppedFrames;
            messageQueueMutex.unlock();
            return;
        }
    }
    // The buffer freed last is the one most likely still in the cache.
    GDL90Message* msg = freeMessages.takeLast();
    msg->length = int(length);
    std::memcpy(msg->data, message, length);
    messageQueue.append(msg);
    if (length >= 1 && message[0] == gdl90::AHRSStatus) {
        unitFrameAck = length >= 3 ? message[2] : -1;
        unitFrameQueued = true;
    }
    if (messageQueue.size() > counters.queueHighWater.load())
        counters.queueHighWater = messageQueue.size();
    messageQueueMutex.unlock();

    if (heldWakeFor == this)
        wakeOwed = true;
    else
        WakeDecoder();
}

bool CGDL90Base::HasMessage() {
    QMutexLocker lock(&messageQueueMutex);
    return !messageQueue.isEmpty();
}

void CGDL90Base::GetMessage(GDL90Message& out) {
    queueReaderThread = QThread::currentThreadId();
    QMutexLocker lock(&messageQueueMutex);
    if (messageQueue.isEmpty()) {
        out.length = 0;
        return;
    }
    GDL90Message* msg = messageQueue.takeFirst();
    out.length = msg->length;
    std::memcpy(out.data, msg->data, size_t(msg->length));
    if (freeMessages.isEmpty())
        bufferAvailable.wakeAll();
    freeMessages.append(msg);
}

int CGDL90Base::FreeBufferCount() {
    QMutexLocker lock(&messageQueueMutex);
    return freeMessages.size();
}

int CGDL90Base::QueuedMessageCount() {
    QMutexLocker lock(&messageQueueMutex);
    return messageQueue.size();
}

bool CGDL90Base::ProcessMessageStep(unsigned long waitMs) {
    bool silent = false;
    {
        QMutexLocker wait(&messageWaitMutex);
        // Destruction sets exitThreads before it wakes us under this mutex: looked at here, the
        // flag is either seen now or the wake-up finds us waiting.
        if (exitThreads)
            return false;
        decoderWaiting = true;
        if (!HasMessage()) {
            bool woken = messageAvailable.wait(&messageWaitMutex, waitMs);
            if (exitThreads) {
                decoderWaiting = false;
                return false;
            }
            silent = !woken;
        }
        decoderWaiting = false;
    }
    if (silent) {
        filterStatus = 255;
        emit AHRSAliveChanged(false);
    }
    if (exitThreads)
        return false;
    // Up to a batch of messages is copied out and their buffers returned under one lock; they
    // are decoded after it is released.
    GDL90Message batch[kDecodeBatch];
    int taken = 0;
    queueReaderThread = QThread::currentThreadId();
    {
        QMutexLocker lock(&messageQueueMutex);
        taken = std::min(kDecodeBatch, messageQueue.size());
        if (taken > 0 && freeMessages.isEmpty())
            bufferAvailable.wakeAll();
        for (int i = 0; i < taken; ++i) {
            GDL90Message* msg = messageQueue.at(i);
            batch[i].length = msg->length;
            std::memcpy(batch[i].data, msg->data, size_t(msg->length));
            freeMessages.append(msg);
        }
        messageQueue.erase(messageQueue.begin(), messageQueue.begin() + taken);
    }
    for (int i = 0; i < taken; ++i)
        DecodeMessage(batch[i]);
    return true;
}

void CGDL90Base::ProcessMessageThread() {
    while (!exitThreads && ProcessMessageStep(4000)) {
    }
}
