// Fuzzes DecodeMessage for every message ID: a fresh receiver per input takes a sequence of
// messages and clock steps (fuzzinput.h), so reports merge into the target table, age out of it
// and meet whatever an earlier message of the same input left behind.
#include "fuzzinput.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Receiver r;
    fuzzinput::Reader in(data, size);
    fuzzinput::Record rec;
    GDL90Message msg;
    while (in.Next(rec)) {
        if (rec.clockStep) {
            r.Step(rec.stepMs);
            continue;
        }
        msg.length = int(std::min(rec.length, sizeof msg.data));
        std::memcpy(msg.data, rec.data, size_t(msg.length));
        r.Decode(msg);
    }
    r.Step(80000); // every target ages out
    return 0;
}
