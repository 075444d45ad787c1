// GDL90 framing: the CRC table, the de-framer that turns datagrams into checked messages, the
// fixed pool of message buffers with its queue, and the decode loop that empties it.
#include "gdl90base.h"

#include <QThread>

#include <cstring>

uint16_t crc16Table[256];

void CrcInit() {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        crc16Table[i] = uint16_t(crc);
    }
}

uint16_t CrcCompute(unsigned char* data, unsigned int length) {
    unsigned crc = 0;
    for (unsigned i = 0; i < length; ++i)
        crc = crc16Table[crc >> 8] ^ ((crc << 8) & 0xFFFF) ^ data[i];
    return uint16_t(crc);
}

namespace {
constexpr unsigned char kFlag = 0x7E;
constexpr unsigned char kEscape = 0x7D;
// A frame is abandoned when this many bytes have been collected without a closing flag.
constexpr uint32_t kFrameOverflow = 1511;
// Longest frame accepted at its closing flag, CRC included.
constexpr uint32_t kMaxFrame = 511;
constexpr int kDecodeBatch = 20;

inline unsigned CrcStep(unsigned crc, unsigned char byte) {
    return crc16Table[crc >> 8] ^ ((crc << 8) & 0xFFFF) ^ byte;
}
} // namespace

// The CRC is computed while the bytes are collected, running two bytes behind the fill count:
// when the closing flag comes, it covers exactly the bytes before the received CRC.
void CGDL90Base::ParseBuffer(unsigned char* data, int length) {
    if (!data || length <= 0)
        return;
    const unsigned char* p = data;
    const unsigned char* const end = data + length;
    uint32_t n = dataSize;
    unsigned crc = frameCrc;

    // Appends one byte; false when it filled the buffer and the frame was abandoned.
    auto store = [&](unsigned char byte) {
        if (n >= 2)
            crc = CrcStep(crc, dataBuf[n - 2]);
        dataBuf[n++] = byte;
        if (n == kFrameOverflow) {
            ++droppedFrames;
            parserState = 0;
            return false;
        }
        return true;
    };

    while (p < end) {
        switch (parserState) {
        case 0: {
            auto* flag = static_cast<const unsigned char*>(std::memchr(p, kFlag, size_t(end - p)));
            if (!flag) {
                p = end;
                break;
            }
            p = flag + 1;
            n = 0;
            crc = 0;
            parserState = 1;
            break;
        }
        case 1: {
            unsigned char byte = *p++;
            if (byte == kFlag)
                break;
            if (byte == kEscape) {
                parserState = 3;
            } else {
                parserState = 2;
                store(byte);
            }
            break;
        }
        case 2:
            while (p < end) {
                unsigned char byte = *p++;
                if (byte == kFlag) {
                    parserState = 0;
                    dataSize = n;
                    frameCrc = crc;
                    TestClosedFrame();
                    break;
                }
                if (byte == kEscape) {
                    parserState = 3;
                    break;
                }
                if (!store(byte))
                    break;
            }
            break;
        default: // after an escape
            parserState = 2;
            store(*p++ ^ 0x20);
            break;
        }
    }
    dataSize = n;
    frameCrc = crc;
}

void CGDL90Base::TestClosedFrame() {
    if (dataSize < 3)
        return;
    uint16_t received = uint16_t(dataBuf[dataSize - 2] | (dataBuf[dataSize - 1] << 8));
    if (dataSize > kMaxFrame || frameCrc != received) {
        ++mismatchedCrcs;
        std::fputs("Mismatched CRC\n", console);
        std::fflush(console);
        return;
    }
    QueueFrame(dataBuf, dataSize);
}

void CGDL90Base::QueueFrame(const unsigned char* frame, unsigned int size) {
    messageQueueMutex.lock();
    if (freeMessages.isEmpty()) {
        ++droppedFrames;
        // GetMessage wakes us as soon as it returns a buffer; the 10 ms bound keeps
        // stopRequest noticed even without a wake-up.
        while (freeMessages.isEmpty() && !stopRequest)
            bufferAvailable.wait(&messageQueueMutex, 10);
        if (freeMessages.isEmpty()) {
            messageQueueMutex.unlock();
            return;
        }
    }
    GDL90Message* msg = freeMessages.takeFirst();
    msg->length = int(size - 2);
    std::memcpy(msg->data, frame, size - 2);
    messageQueue.append(msg);
    if (messageQueue.size() > queueHighWater.load())
        queueHighWater = messageQueue.size();
    messageQueueMutex.unlock();

    // The decode loop announces that it is about to wait before it looks at the queue, so
    // either it sees this message or we see it waiting; a busy loop costs no wake-up.
    if (decoderWaiting.load()) {
        QMutexLocker wait(&messageWaitMutex);
        messageAvailable.wakeOne();
    }
}

bool CGDL90Base::HasMessage() {
    QMutexLocker lock(&messageQueueMutex);
    return !messageQueue.isEmpty();
}

void CGDL90Base::GetMessage(GDL90Message& out) {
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
    GDL90Message msg;
    // GetMessage gives length 0 once the queue is empty: one lock per message.
    for (int i = 0; i < kDecodeBatch; ++i) {
        GetMessage(msg);
        if (msg.length <= 0)
            break;
        DecodeMessage(msg);
    }
    return true;
}

void CGDL90Base::ProcessMessageThread() {
    while (!exitThreads && ProcessMessageStep(4000)) {
    }
}
