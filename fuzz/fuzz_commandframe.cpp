// Fuzzes the simulated unit's command-frame decoder with the input as one datagram, against the
// application's own codec: a frame the unit accepts is one the application's decoder accepts
// with the same record, and the other way round for a delimited frame whose record is as long
// as its argument count says; a rejected frame leaves the record empty and says why; an accepted
// record framed again by the application decodes back to itself.
#include "cobs.h"
#include "commandframe.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const sim::DecodedCommand d = sim::decodeCommandFrame(data, size);
    if (d.error != sim::FrameError::None &&
        (d.detail.empty() || d.record.id != 0 || d.record.sequence != 0 ||
         !d.record.arguments.empty()))
        __builtin_trap();

    // The application's decoder: a frame with its delimiter and no other zero byte.
    const bool delimited =
        size > 0 && data[size - 1] == 0 && std::memchr(data, 0, size - 1) == nullptr;
    std::vector<unsigned char> record(size + 1);
    const size_t payload = delimited ? cobs_decode(data, size, record.data()) : 0;
    const bool wellFormed = payload >= kCommandHeaderSize && record[3] <= kMaxCommandArguments &&
                            payload == kCommandHeaderSize + 4 * size_t(record[3]);
    if ((d.error == sim::FrameError::None) != wellFormed)
        __builtin_trap();
    if (d.error != sim::FrameError::None)
        return 0;

    const size_t count = d.record.arguments.size();
    if (count != record[3] || d.record.id != (record[0] | record[1] << 8) ||
        d.record.sequence != record[2])
        __builtin_trap();
    for (size_t k = 0; k < count; ++k) {
        const unsigned char* w = record.data() + kCommandHeaderSize + 4 * k;
        const uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 |
                              uint32_t(w[3]) << 24;
        if (uint32_t(d.record.arguments[k]) != word)
            __builtin_trap();
    }

    unsigned char frame[kCommandFrameBufferSize];
    const size_t n = FrameCommand(d.record.id, d.record.sequence, d.record.arguments.data(),
                                  unsigned(count), frame);
    const sim::DecodedCommand again = sim::decodeCommandFrame(frame, n);
    if (n == 0 || again.error != sim::FrameError::None || again.record.id != d.record.id ||
        again.record.sequence != d.record.sequence ||
        again.record.arguments != d.record.arguments)
        __builtin_trap();
    return 0;
}
