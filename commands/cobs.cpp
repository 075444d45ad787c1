// Fletcher-16, COBS encoding and decoding, and the layout of one command record.
#include "cobs.h"

namespace {

// Bytes summed between two folds; 20 keeps both sums within 16 bits.
constexpr std::size_t kFletcherGroup = 20;

struct FletcherSums {
    uint16_t sum1 = 0xFF;
    uint16_t sum2 = 0xFF;

    void Add(const unsigned char* data, std::size_t length) {
        while (length > 0) {
            const std::size_t group = length < kFletcherGroup ? length : kFletcherGroup;
            length -= group;
            for (std::size_t i = 0; i < group; ++i) {
                // Even if both sums enter a group at 510 and 20 bytes of 0xFF follow, sum2 ends at
                // 510 + 20 * 510 + 255 * 210 = 64260, which still fits; a 21st byte could overflow
                // it.
                sum1 = uint16_t(sum1 + *data++);
                sum2 = uint16_t(sum2 + sum1);
            }
            Fold();
        }
    }
    // Adding the high byte to the low one keeps a sum's value modulo 255 and cannot turn a
    // non-zero sum into 0. One fold may still leave more than a byte: 0x01FF becomes 0x0100.
    void Fold() {
        sum1 = uint16_t((sum1 & 0xFF) + (sum1 >> 8));
        sum2 = uint16_t((sum2 & 0xFF) + (sum2 >> 8));
    }
};

// Encoder state: out[code] is the reserved code byte of the current run.
struct CobsWriter {
    unsigned char* out;
    std::size_t code = 0;
    std::size_t end = 1;
    unsigned char run = 1;

    explicit CobsWriter(unsigned char* o) : out(o) {}

    // A zero is not stored; closing the run stands for it. The bytes 11 00 22 come out as 02 11 02
    // 22, each code being the distance to the next one.
    void Put(unsigned char byte) {
        if (byte == 0) {
            Close(run);
            return;
        }
        out[end++] = byte;
        // After 254 data bytes the run is full, and its code 0xFF implies no zero.
        if (++run == 0xFF)
            Close(0xFF);
    }
    void Close(unsigned char value) {
        out[code] = value;
        code = end++;
        run = 1;
    }
    std::size_t Finish() {
        out[code] = run;
        return end;
    }
};

void PutLE32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

uint16_t fletcher16(const unsigned char* data, std::size_t length) {
    FletcherSums sums;
    sums.Add(data, length);
    // This second fold brings each sum down to one byte, so that the two do not overlap when
    // packed. Empty input gives 0xFFFF.
    sums.Fold();
    return uint16_t((sums.sum2 << 8) | sums.sum1);
}

std::size_t cobs_encode(const unsigned char* in, std::size_t length, unsigned char* out) {
    const uint16_t check = fletcher16(in, length);
    CobsWriter writer(out);
    for (std::size_t i = 0; i < length; ++i)
        writer.Put(in[i]);
    writer.Put(uint8_t(check >> 8));
    writer.Put(uint8_t(check & 0xFF));
    return writer.Finish();
}

std::size_t cobs_decode(const unsigned char* in, std::size_t length, unsigned char* out) {
    // One frame: a closing delimiter is allowed, any other zero byte is not.
    if (length > 0 && in[length - 1] == 0)
        --length;
    std::size_t decoded = 0;
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = in[i];
        // A zero code would leave i standing still, and a run past length would read beyond the
        // input.
        if (c == 0 || i + c > length)
            return 0;
        for (std::size_t k = 1; k < c; ++k) {
            if (in[i + k] == 0)
                return 0;
            out[decoded++] = in[i + k];
        }
        i += c;
        // The final run ends the data, so it yields no zero either.
        if (c != 0xFF && i < length)
            out[decoded++] = 0;
    }
    // Requiring one payload byte keeps the subtraction below from wrapping and leaves 0 free to
    // mean failure.
    if (decoded < 3)
        return 0;
    const std::size_t payload = decoded - kCommandChecksumSize;
    const uint16_t check = fletcher16(out, payload);
    if (out[payload] != uint8_t(check >> 8) || out[payload + 1] != uint8_t(check & 0xFF))
        return 0;
    return payload;
}

int CommandFrameSequence(const unsigned char* frame, std::size_t length) {
    unsigned char record[3];
    int n = 0;
    std::size_t i = 0;
    while (i < length && n < 3) {
        const unsigned code = frame[i];
        if (code == 0)
            return -1;
        for (unsigned k = 1; k < code && n < 3; ++k) {
            if (i + k >= length)
                return -1;
            record[n++] = frame[i + k];
        }
        i += code;
        // Restores the zero that a short run implies. For command 3 with sequence 189 the frame
        // starts 02 03, and the record reads 3, 0, 189.
        if (n < 3 && code != 0xFF && i < length)
            record[n++] = 0;
    }
    return n == 3 ? record[2] : -1;
}

std::size_t BuildCommandRecord(unsigned int cmd, uint8_t sequence, const int32_t* data,
                               unsigned int count, unsigned char* record) {
    if (count > kMaxCommandArguments)
        return 0;
    // cmd must fit 16 bits, or it would spill into the sequence byte. Command 3, sequence 189 and
    // 10 arguments give the bytes 03 00 BD 0A.
    PutLE32(record, uint32_t(cmd) | uint32_t(sequence) << 16 | uint32_t(count) << 24);
    for (unsigned int i = 0; i < count; ++i)
        PutLE32(record + kCommandHeaderSize + 4 * i, uint32_t(data[i]));
    return kCommandHeaderSize + 4 * std::size_t(count);
}

std::size_t FrameCommand(unsigned int cmd, uint8_t sequence, const int32_t* data,
                         unsigned int count, unsigned char* frame) {
    unsigned char record[kCommandRecordBufferSize];
    const std::size_t length = BuildCommandRecord(cmd, sequence, data, count, record);
    // Even without arguments a record has its four header bytes, so 0 can only mean a refused
    // count.
    if (length == 0)
        return 0;
    std::size_t size = cobs_encode(record, length, frame);
    frame[size++] = 0;
    return size;
}
