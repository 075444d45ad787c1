// CPU time per extended squitter (ID 106) on the whole road through the receiver: the framed
// datagram through ParseBuffer, the pool and queue, the decode loop and Decode1090Message into
// a table of 10 or 500 aircraft, in the mix of the simulated unit's 1090 sky (per aircraft in
// every 5 s: 10 positions, 10 velocities, 1 identification). Baseline: the same datagrams with
// an ID that nothing decodes, which costs the framing, the queue and the dispatch alone.
#include "../tools/sim/es1090.h"
#include "benchmain.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "gdl90protocol.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using Datagram = std::vector<unsigned char>;

// One 5-s cycle of the sky for `aircraft` aircraft: the simulated sky's schedule, its aircraft
// repeated under new addresses (with their parity recomputed) until there are enough.
std::vector<Datagram> SkyCycle(size_t aircraft, unsigned char id = gdl90::ES1090Message) {
    const std::vector<sim::EsAircraft>& sky = sim::es1090Aircraft();
    const size_t perCycle = sky.size() * 21;
    std::vector<Datagram> out;
    for (size_t copy = 0; copy * sky.size() < aircraft; ++copy) {
        for (size_t n = 0; n < perCycle; ++n) {
            const sim::EsSlot slot = sim::es1090Slot(n);
            if (copy * sky.size() + slot.aircraft >= aircraft)
                continue;
            sim::Bytes m = sim::es1090SquitterMessage(n, 60000);
            // A different high address byte for every copy keeps the addresses apart.
            m[2] = static_cast<unsigned char>((m[2] & 0x0F) | ((copy + 1) << 4));
            const uint32_t parity = sim::modeSParity(m.data() + 1, 11);
            m[12] = static_cast<unsigned char>(parity >> 16);
            m[13] = static_cast<unsigned char>(parity >> 8);
            m[14] = static_cast<unsigned char>(parity);
            m[0] = id;
            out.push_back(sim::frameMessage(m));
        }
    }
    return out;
}

double ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Feeds every datagram and empties the queue as the decode loop does, in bursts that stay
// well within the pool.
void Run(CGDL90Base& gdl, std::vector<Datagram>& datagrams) {
    constexpr size_t kBurst = 200;
    for (size_t i = 0; i < datagrams.size(); i += kBurst) {
        const size_t end = std::min(i + kBurst, datagrams.size());
        for (size_t k = i; k < end; ++k)
            gdl.ParseBuffer(datagrams[k].data(), int(datagrams[k].size()));
        while (gdl.HasMessage())
            gdl.ProcessMessageStep(0);
    }
}

// A receiver with an ownship near the sky and every aircraft already in the table.
struct Receiver {
    CGDL90 gdl{0};
    std::vector<Datagram> datagrams;
    Receiver(size_t aircraft, unsigned char id) : datagrams(SkyCycle(aircraft, id)) {
        gdl.ownship.latitude = sim::kStartLatitudeDeg * gdl90::kDegToRad;
        gdl.ownship.longitude = sim::kStartLongitudeDeg * gdl90::kDegToRad;
        Run(gdl, datagrams);
    }
};

// Best of `rounds` passes over the cycle, in CPU nanoseconds per message.
double PerMessageNs(size_t aircraft, unsigned char id, int rounds) {
    Receiver r(aircraft, id);
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const double start = ThreadCpuNs();
        Run(r.gdl, r.datagrams);
        best = std::min(best, (ThreadCpuNs() - start) / double(r.datagrams.size()));
    }
    return best;
}

void BM_SquitterRoad(benchmark::State& state) {
    Receiver r(size_t(state.range(0)), static_cast<unsigned char>(state.range(1)));
    for (auto _ : state)
        Run(r.gdl, r.datagrams);
    state.SetItemsProcessed(state.iterations() * int64_t(r.datagrams.size()));
    state.SetLabel(std::to_string(r.gdl.targets.size()) + " targets");
}
// An ID that nothing decodes, for the baseline.
constexpr int kUndecodedId = 104;

// Second argument: the squitter's ID, or the baseline's.
BENCHMARK(BM_SquitterRoad)
    ->Args({10, gdl90::ES1090Message})
    ->Args({500, gdl90::ES1090Message})
    ->Args({500, kUndecodedId})
    ->Unit(benchmark::kMicrosecond);

void PrintFigures() {
    const double at10 = PerMessageNs(10, gdl90::ES1090Message, 15);
    const double at500 = PerMessageNs(500, gdl90::ES1090Message, 15);
    const double baseline = PerMessageNs(500, kUndecodedId, 15);
    std::printf("BENCH es1090_message_500_aircraft %.3f us/message\n", at500 / 1000);
    std::printf("BENCH es1090_message_10_aircraft %.3f us/message\n", at10 / 1000);
    std::printf("BENCH es1090_500_vs_10_ratio %.3f x\n", at500 / at10);
    std::printf("BENCH es1090_framing_queue_dispatch_baseline %.3f us/message\n", baseline / 1000);
}

} // namespace

int main(int argc, char** argv) {
    return BenchMain(argc, argv, {PrintFigures});
}
