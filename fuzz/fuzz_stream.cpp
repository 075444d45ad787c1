// Fuzzes the receiver's whole input path with a fresh receiver per input. The first byte picks
// the mode: odd, the rest is a sequence of messages and clock steps (fuzzinput.h) that are framed
// here with a correct CRC, so the decoders behind the CRC check see them; even, the rest is raw
// datagram bytes. Either way the bytes reach the sender rule and ParseBuffer cut into datagrams
// at fuzzer-chosen points, every queued message goes through DecodeMessage, and the target table is updated.
#include "fuzzinput.h"
#include "gdl90frame.h"

#include <vector>

namespace {

// Feeds the bytes in datagrams of `cut` bytes (the last one shorter), or in one when it is 0.
void Feed(fuzzinput::Receiver& r, std::vector<uint8_t>& bytes, uint8_t cut) {
    size_t chunk = cut ? cut : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        // The sender rule scans every datagram for the unit's own message first; one sender,
        // so every datagram is taken.
        if (!r.gdl().AcceptDatagramFrom(QHostAddress(QHostAddress::LocalHost), 4000,
                                        bytes.data() + at, int(n), r.gdl().Now()))
            __builtin_trap();
        r.gdl().ParseBuffer(bytes.data() + at, int(n));
        r.DecodeQueued();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    fuzzinput::Receiver r;
    const uint8_t mode = data[0];
    const uint8_t cut = data[1]; // datagram length, 0 for one datagram
    if (mode & 1) {
        fuzzinput::Reader in(data + 2, size - 2);
        fuzzinput::Record rec;
        std::vector<uint8_t> pending;
        while (in.Next(rec)) {
            if (rec.clockStep) {
                Feed(r, pending, cut);
                pending.clear();
                r.Step(rec.stepMs);
                continue;
            }
            sim::appendFrame(pending, rec.data, rec.length);
        }
        Feed(r, pending, cut);
    } else {
        std::vector<uint8_t> bytes(data + 2, data + size);
        Feed(r, bytes, cut);
    }
    r.Step(80000);
    return 0;
}
