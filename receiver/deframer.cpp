// The de-framing state machine. Bytes are collected as they come; the CRC is checked over the
// collected frame at its closing flag. Runs of bytes without a flag or an escape are copied in
// blocks, and the hunt for an opening flag is one memchr.
#include "deframer.h"

#include "crc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using gdl90::kEscapeByte;
using gdl90::kEscapeXor;
using gdl90::kFlagByte;
using gdl90::kFrameOverflow;
using gdl90::kMaxFrame;

namespace {

// Copies src[0, limit) to dst up to the first flag or escape and returns how many bytes that
// is (limit when there is none). Whole 16-byte blocks are stored before they are looked at:
// the caller leaves room for them, and bytes past the returned count are never used.
inline size_t CopyRun(unsigned char* dst, const unsigned char* src, size_t limit) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i flag = _mm_set1_epi8(char(kFlagByte));
    const __m128i escape = _mm_set1_epi8(char(kEscapeByte));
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
        if (byte == kFlagByte || byte == kEscapeByte)
            return i;
        dst[i] = byte;
    }
    return limit;
}

} // namespace

void Deframer::Feed(const unsigned char* data, int length, FrameSink& sink) {
    if (!data || length <= 0)
        return;
    const unsigned char* p = data;
    const unsigned char* const end = data + length;
    uint32_t n = size;

    // Appends one byte; the frame is abandoned when that fills the buffer.
    auto store = [&](unsigned char byte) {
        buffer[n++] = byte;
        if (n == kFrameOverflow) {
            state = 0;
            size = n;
            sink.FrameOverflowed();
        }
    };

    while (p < end) {
        switch (state) {
        case 0: {
            const unsigned char* flag =
                *p == kFlagByte
                    ? p
                    : static_cast<const unsigned char*>(std::memchr(p, kFlagByte, size_t(end - p)));
            if (!flag) {
                p = end;
                break;
            }
            p = flag + 1;
            n = 0;
            state = 1;
            break;
        }
        case 1: {
            const unsigned char byte = *p++;
            if (byte == kFlagByte)
                break;
            if (byte == kEscapeByte) {
                state = 3;
            } else {
                state = 2;
                store(byte);
            }
            break;
        }
        case 2: {
            // n stays below kFrameOverflow here, so the run fits in the buffer.
            const size_t limit = std::min(size_t(kFrameOverflow - n), size_t(end - p));
            const size_t run = CopyRun(buffer + n, p, limit);
            n += uint32_t(run);
            p += run;
            if (n == kFrameOverflow) {
                state = 0;
                size = n;
                sink.FrameOverflowed();
                break;
            }
            if (p == end)
                break;
            if (*p++ == kFlagByte) {
                state = 0;
                size = n;
                CloseFrame(sink);
            } else {
                state = 3;
            }
            break;
        }
        default: // after an escape
            state = 2;
            store(*p++ ^ kEscapeXor);
            break;
        }
    }
    size = n;
}

// The last two bytes are the CRC, least significant byte first.
void Deframer::CloseFrame(FrameSink& sink) {
    if (size < 3)
        return;
    const uint16_t received = uint16_t(buffer[size - 2] | (buffer[size - 1] << 8));
    if (size > kMaxFrame || CrcComputeFast(buffer, size - 2) != received) {
        sink.FrameRejected();
        return;
    }
    sink.FrameAccepted(buffer, size - 2);
}
