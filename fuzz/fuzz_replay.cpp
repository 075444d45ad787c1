// Fuzzes the reading of a log file: the input is written as a log (records of an 8-byte delay,
// a 4-byte length and a datagram) and then scanned for the ownship track by GetLogPoints and
// played by ReplayLogFile and the replay loop into a reset receiver, every queued message
// decoded. The replay sleeps on the receiver's injected clock, so no wait is real.
#include "datalog.h"
#include "fuzzinput.h"

#include <unistd.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vextral-fuzz-replay-" + std::to_string(getpid()) + ".log";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    fuzzinput::Receiver r;
    CGDL90Base& g = r.gdl();

    DataLogPoints points;
    if (!CGDL90Base::GetLogPoints(g, path.c_str(), 0, points))
        __builtin_trap();
    fuzzinput::ResetReceiver(g);

    g.SetSleep([&r](int64_t us) {
        r.Advance((us + 999) / 1000);
    });
    g.SetReplayFeed([&](unsigned char* bytes, int n) {
        g.ParseBuffer(bytes, n);
        r.DecodeQueued();
    });
    if (!g.ReplayLogFile(path.c_str()))
        __builtin_trap();
    g.LogReadThread();
    if (g.IsPlayingLogFile())
        __builtin_trap(); // the loop ends at the end of the file
    r.Step(80000);
    return 0;
}
