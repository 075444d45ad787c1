// The input layout shared by the fuzz targets that take several messages, and their seed
// generator: records of a two-byte little-endian header, either a message of that many bytes
// (up to 0x7FFF) or, with the top bit set, a clock step of (header & 0x7FFF) * 10 ms after which
// the target table is updated. Reading stops at the first record that runs past the end.
#pragma once

#include "gdl90base.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace fuzzinput {

constexpr uint16_t kClockStep = 0x8000;

struct Record {
    bool clockStep = false;
    TimeMs stepMs = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p(data), end(data + size) {}
    bool Next(Record& r) {
        if (end - p < 2)
            return false;
        const uint16_t h = uint16_t(p[0] | (p[1] << 8));
        p += 2;
        r.clockStep = (h & kClockStep) != 0;
        if (r.clockStep) {
            r.stepMs = TimeMs(h & 0x7FFF) * 10;
            r.data = nullptr;
            r.length = 0;
            return true;
        }
        if (size_t(end - p) < h)
            return false;
        r.data = p;
        r.length = h;
        p += h;
        return true;
    }

private:
    const uint8_t* p;
    const uint8_t* end;
};

// Appends one message record, or one clock step, in the layout Reader takes.
inline void PutMessage(std::vector<uint8_t>& out, const std::vector<uint8_t>& message) {
    out.push_back(uint8_t(message.size() & 0xFF));
    out.push_back(uint8_t((message.size() >> 8) & 0x7F));
    out.insert(out.end(), message.begin(), message.end());
}
inline void PutClockStep(std::vector<uint8_t>& out, TimeMs ms) {
    const uint16_t h = uint16_t(kClockStep | ((ms / 10) & 0x7FFF));
    out.push_back(uint8_t(h & 0xFF));
    out.push_back(uint8_t(h >> 8));
}

// A new receiver per input costs about 4 ms under the sanitizers (its pool of 3000 buffers), so
// the targets reset one instead; a decoder that keeps new state in the receiver clears it in
// CGDL90Base::ResetDecodedState too (see fuzz/README.md).
inline void ResetReceiver(CGDL90Base& g) {
    g.ResetDecodedState();
    g.textHandler = nullptr;
}

// The receiver of one input: reset (or, with VEXTRAL_FUZZ_FRESH=1 in the environment, newly
// built), with a clock that the input moves and no plain output.
class Receiver {
public:
    Receiver() {
        static FILE* devNull = std::fopen("/dev/null", "w");
        static const bool fresh = std::getenv("VEXTRAL_FUZZ_FRESH") != nullptr;
        static CGDL90* shared = nullptr;
        if (fresh) {
            owned.reset(new CGDL90(0));
            g = owned.get();
        } else {
            if (!shared)
                shared = new CGDL90(0);
            g = shared;
            ResetReceiver(*g);
        }
        g->SetConsole(devNull);
        g->SetClock([this] { return now; });
    }
    ~Receiver() {
        g->SetClock({});
        g->SetSleep({});
        g->SetReplayFeed({});
    }
    CGDL90Base& gdl() { return *g; }

    // Decodes one message the way the decode loop does, with every byte at or beyond its
    // length poisoned: a decoder that reads past the received message stops the run.
    void Decode(GDL90Message& msg) {
        ASAN_POISON_MEMORY_REGION(msg.data + msg.length, sizeof msg.data - size_t(msg.length));
        g->DecodeMessage(msg);
        ASAN_UNPOISON_MEMORY_REGION(msg.data, sizeof msg.data);
    }
    // Decodes every message the de-framer has queued.
    void DecodeQueued() {
        GDL90Message msg;
        for (g->GetMessage(msg); msg.length > 0; g->GetMessage(msg))
            Decode(msg);
    }
    // Decodes each message record of the input as a message with ID `id` followed by the
    // record's bytes (cut to what a message holds), and runs the clock steps between them.
    void DecodeRecords(uint8_t id, const uint8_t* data, size_t size) {
        Reader in(data, size);
        Record rec;
        GDL90Message msg;
        while (in.Next(rec)) {
            if (rec.clockStep) {
                Step(rec.stepMs);
                continue;
            }
            msg.data[0] = id;
            msg.length = int(std::min(rec.length, sizeof msg.data - 1) + 1);
            std::memcpy(msg.data + 1, rec.data, size_t(msg.length - 1));
            Decode(msg);
        }
    }
    // Moves the clock without an update pass (a sleep that the input's code asked for).
    void Advance(TimeMs ms) { now += ms; }
    void Step(TimeMs ms) {
        now += ms;
        g->UpdateLinkFlags(now);
        g->UpdateTargetsStep(now);
    }

private:
    TimeMs now = 1'700'000'000'000;
    std::unique_ptr<CGDL90> owned;
    CGDL90* g = nullptr;
};

} // namespace fuzzinput
