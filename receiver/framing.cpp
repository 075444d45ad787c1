// GDL90 framing: the CRC table, the de-framer that turns datagrams into checked messages, the
// fixed pool of message buffers with its queue, and the decode loop that empties it.
#include "gdl90base.h"

#include <QThread>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr int kDecodeBatch = 20;

// Slicing-by-8 tables of the same polynomial: slice k maps a byte to the register after that
// byte and k zero bytes more, so eight bytes cost eight independent look-ups.
struct CrcSlices {
    uint16_t t[8][256];
};

constexpr CrcSlices MakeCrcSlices() {
    CrcSlices s{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        s.t[0][i] = uint16_t(crc);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned prev = s.t[k - 1][i];
            s.t[k][i] = uint16_t(((prev << 8) & 0xFFFF) ^ s.t[0][prev >> 8]);
        }
    return s;
}

constexpr CrcSlices kCrc = MakeCrcSlices();

// The GDL90 check value of data[0, length), the same as CrcCompute. That recurrence adds each
// byte below the register after the shift, so its result is the plain CRC (register reduced
// with the byte before the look-up) of all but the last two bytes, with those two added in.
unsigned FrameCrc(const unsigned char* data, uint32_t length) {
    if (length < 2)
        return length ? data[0] : 0;
    const uint32_t body = length - 2;
    unsigned crc = 0;
    uint32_t i = 0;
    for (; i + 8 <= body; i += 8) {
        const unsigned char* d = data + i;
        crc = kCrc.t[7][(crc >> 8) ^ d[0]] ^ kCrc.t[6][(crc & 0xFF) ^ d[1]] ^ kCrc.t[5][d[2]] ^
              kCrc.t[4][d[3]] ^ kCrc.t[3][d[4]] ^ kCrc.t[2][d[5]] ^ kCrc.t[1][d[6]] ^
              kCrc.t[0][d[7]];
    }
    for (; i + 2 <= body; i += 2)
        crc = kCrc.t[1][(crc >> 8) ^ data[i]] ^ kCrc.t[0][(crc & 0xFF) ^ data[i + 1]];
    if (i < body)
        crc = kCrc.t[0][(crc >> 8) ^ data[i]] ^ ((crc << 8) & 0xFFFF);
    return crc ^ ((unsigned(data[body]) << 8) | data[body + 1]);
}

// Copies src[0, limit) to dst up to the first flag or escape and returns how many bytes that
// is (limit when there is none). Whole 16-byte blocks are stored before they are looked at:
// the caller leaves room for them, and bytes past the returned count are never used.
inline size_t CopyRun(unsigned char* dst, const unsigned char* src, size_t limit) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i flag = _mm_set1_epi8(char(gdl90::kFlagByte));
    const __m128i escape = _mm_set1_epi8(char(gdl90::kEscapeByte));
    for (; i + 16 <= limit; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, flag), _mm_cmpeq_epi8(v, escape)));
        if (hits)
            return i + size_t(__builtin_ctz(unsigned(hits)));
    }
#endif
    for (; i < limit; ++i) {
        const unsigned char byte = src[i];
        if (byte == gdl90::kFlagByte || byte == gdl90::kEscapeByte)
            return i;
        dst[i] = byte;
    }
    return limit;
}
} // namespace

// Bytes are collected as they come; the CRC is checked over the collected frame at its
// closing flag. Runs of bytes without a flag or an escape are copied in blocks.
void CGDL90Base::ParseBuffer(unsigned char* data, int length) {
    if (!data || length <= 0)
        return;
    const unsigned char* p = data;
    const unsigned char* const end = data + length;
    uint32_t n = dataSize;

    // Appends one byte; false when it filled the buffer and the frame was abandoned.
    auto store = [&](unsigned char byte) {
        dataBuf[n++] = byte;
        if (n == gdl90::kFrameOverflow) {
            ++droppedFrames;
            parserState = 0;
            return false;
        }
        return true;
    };

    while (p < end) {
        switch (parserState) {
        case 0: {
            const unsigned char* flag =
                *p == gdl90::kFlagByte
                    ? p
                    : static_cast<const unsigned char*>(std::memchr(p, gdl90::kFlagByte, size_t(end - p)));
            if (!flag) {
                p = end;
                break;
            }
            p = flag + 1;
            n = 0;
            parserState = 1;
            break;
        }
        case 1: {
            unsigned char byte = *p++;
            if (byte == gdl90::kFlagByte)
                break;
            if (byte == gdl90::kEscapeByte) {
                parserState = 3;
            } else {
                parserState = 2;
                store(byte);
            }
            break;
        }
        case 2: {
            // n stays below gdl90::kFrameOverflow here, so the run fits in dataBuf.
            const size_t limit = std::min(size_t(gdl90::kFrameOverflow - n), size_t(end - p));
            const size_t run = CopyRun(dataBuf + n, p, limit);
            n += uint32_t(run);
            p += run;
            if (n == gdl90::kFrameOverflow) {
                ++droppedFrames;
                parserState = 0;
                break;
            }
            if (p == end)
                break;
            if (*p++ == gdl90::kFlagByte) {
                parserState = 0;
                dataSize = n;
                TestClosedFrame();
            } else {
                parserState = 3;
            }
            break;
        }
        default: // after an escape
            parserState = 2;
            store(*p++ ^ gdl90::kEscapeXor);
            break;
        }
    }
    dataSize = n;
}

void CGDL90Base::TestClosedFrame() {
    if (dataSize < 3)
        return;
    uint16_t received = uint16_t(dataBuf[dataSize - 2] | (dataBuf[dataSize - 1] << 8));
    if (dataSize <= gdl90::kMaxFrame)
        frameCrc = FrameCrc(dataBuf, dataSize - 2);
    if (dataSize > gdl90::kMaxFrame || frameCrc != received) {
        ++mismatchedCrcs;
        std::fputs("Mismatched CRC\n", console);
        std::fflush(console);
        return;
    }
    QueueFrame(dataBuf, dataSize);
}

void CGDL90Base::QueueFrame(const unsigned char* frame, unsigned int size) {
    messageQueueMutex.lock();
    if (freeMessages.isEmpty() && poolFullHandler) {
        messageQueueMutex.unlock();
        poolFullHandler();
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
    GDL90Message* msg = freeMessages.takeFirst();
    msg->length = int(size - 2);
    std::memcpy(msg->data, frame, size - 2);
    messageQueue.append(msg);
    if (size >= 3 && frame[0] == gdl90::AHRSStatus) {
        unitFrameAck = size - 2 >= 3 ? frame[2] : -1;
        unitFrameQueued = true;
    }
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
