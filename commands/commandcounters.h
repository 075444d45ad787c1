// The command channel's counters for the technician's counters line: commands sent (each once,
// whatever its retries), acknowledged and left unanswered. Process-wide, like the channel; kept
// free of Qt beside the frame codec so that the receiver's report can read them.
#pragma once

#include <atomic>
#include <cstdint>

struct CommandCounters {
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> acknowledged{0};
    std::atomic<uint32_t> unanswered{0};
};

extern CommandCounters commandCounters;
