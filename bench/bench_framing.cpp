// Framing and queue throughput. The de-framer runs over a recorded-like mix of the unit's
// traffic (heartbeats, status, attitude, AHRS status, traffic reports, 432-byte uplinks with
// escapes) and is compared with a bare table-CRC loop over the same bytes; the end-to-end rate
// counts messages per second through the pool, the queue and the decode loop.
#include "benchmain.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "gdl90protocol.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Frame(const Bytes& message) {
    return sim::frameMessage(message);
}

Bytes Text(unsigned char id, const char* text) {
    Bytes m{id};
    for (const char* p = text; *p; ++p)
        m.push_back(uint8_t(*p));
    return m;
}

// About 50 seconds of what a unit sends near a busy airport: per second a heartbeat, a status
// message, ten attitude sentences, a pressure sentence, an AHRS status, twenty traffic reports
// and five uplinks. Returns one datagram per frame.
std::vector<Bytes> RecordedMix() {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> byte(0, 255);
    auto random = [&](Bytes m, size_t size) {
        while (m.size() < size)
            m.push_back(uint8_t(byte(rng)));
        return m;
    };
    std::vector<Bytes> datagrams;
    for (int second = 0; second < 50; ++second) {
        datagrams.push_back(Frame({gdl90::Heartbeat, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02}));
        datagrams.push_back(Frame(random({gdl90::UnitStatus, 45}, gdl90::kUnitStatusLength)));
        for (int i = 0; i < 10; ++i)
            datagrams.push_back(Frame(Text(gdl90::AHRSMessage, "RPYL,-123,45,2710,981,30,1,2,3")));
        datagrams.push_back(Frame(Text(gdl90::AHRSMessage, "PT,101325,2150,7")));
        datagrams.push_back(Frame({gdl90::AHRSStatus, 7, 42, 1, 2, 1, 0}));
        for (int i = 0; i < 20; ++i)
            datagrams.push_back(Frame(random({gdl90::TrafficReport}, gdl90::kTrafficReportLength)));
        for (int i = 0; i < 5; ++i)
            datagrams.push_back(Frame(random({gdl90::Uplink}, gdl90::kUplinkMessageLength)));
    }
    return datagrams;
}

size_t TotalBytes(const std::vector<Bytes>& datagrams) {
    size_t n = 0;
    for (const Bytes& d : datagrams)
        n += d.size();
    return n;
}

const std::vector<Bytes>& Mix() {
    static const std::vector<Bytes> mix = RecordedMix();
    return mix;
}

void Drain(CGDL90Base& gdl) {
    GDL90Message msg;
    while (gdl.HasMessage())
        gdl.GetMessage(msg);
}

// Baseline: the table CRC over every byte of the same datagrams.
void BM_BareCrc(benchmark::State& state) {
    const auto& mix = Mix();
    for (auto _ : state) {
        unsigned sum = 0;
        for (const Bytes& d : mix)
            sum += CrcCompute(const_cast<unsigned char*>(d.data()), unsigned(d.size()));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TotalBytes(mix)));
}

// ParseBuffer over the mix, queueing every message; the queue is emptied between passes.
void BM_ParseBuffer(benchmark::State& state) {
    const auto& mix = Mix();
    CGDL90 gdl(0);
    for (auto _ : state) {
        for (const Bytes& d : mix)
            gdl.ParseBuffer(const_cast<unsigned char*>(d.data()), int(d.size()));
        state.PauseTiming();
        Drain(gdl);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TotalBytes(mix)));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(mix.size()));
}

BENCHMARK(BM_BareCrc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseBuffer)->Unit(benchmark::kMicrosecond);

// Seconds per pass of `pass` over the mix, best of `rounds`.
template <typename F> double BestSeconds(F pass, int rounds) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        double seconds = pass();
        if (seconds < 0)
            seconds = double(timer.nsecsElapsed()) * 1e-9;
        best = std::min(best, seconds);
    }
    return best;
}

void PrintFramingRatio() {
    const auto& mix = Mix();
    const double bytes = double(TotalBytes(mix));
    double crc = BestSeconds(
        [&] {
            unsigned sum = 0;
            for (int k = 0; k < 20; ++k)
                for (const Bytes& d : mix)
                    sum += CrcCompute(const_cast<unsigned char*>(d.data()), unsigned(d.size()));
            benchmark::DoNotOptimize(sum);
            return -1.0;
        },
        15);
    CGDL90 gdl(0);
    double parse = BestSeconds(
        [&] {
            double total = 0;
            for (int k = 0; k < 20; ++k) {
                QElapsedTimer timer;
                timer.start();
                for (const Bytes& d : mix)
                    gdl.ParseBuffer(const_cast<unsigned char*>(d.data()), int(d.size()));
                total += double(timer.nsecsElapsed()) * 1e-9;
                Drain(gdl);
            }
            return total;
        },
        15);
    std::printf("BENCH crc_loop_throughput %.1f MB/s\n", 20 * bytes / crc / 1e6);
    std::printf("BENCH parsebuffer_throughput %.1f MB/s\n", 20 * bytes / parse / 1e6);
    std::printf("BENCH parsebuffer_vs_crc_ratio %.3f x\n", parse / crc);
}

// Messages per second from ParseBuffer through the queue to DecodeMessage on the processing
// thread, with the receiver's real worker threads.
void PrintEndToEndRate() {
    const auto& mix = Mix();
    CGDL90 gdl(0);
    gdl.Start();
    const int passes = 40;
    const uint32_t expected = uint32_t(passes * mix.size());
    QElapsedTimer timer;
    timer.start();
    for (int k = 0; k < passes; ++k)
        for (const Bytes& d : mix)
            gdl.ParseBuffer(const_cast<unsigned char*>(d.data()), int(d.size()));
    while (gdl.messageCount.load() < expected)
        QThread::yieldCurrentThread();
    double seconds = double(timer.nsecsElapsed()) * 1e-9;
    std::printf("BENCH queue_decode_rate %.0f messages/s\n", expected / seconds);
    std::printf("BENCH queue_dropped_frames %u frames\n", gdl.droppedFrames.load());
}

} // namespace

int main(int argc, char** argv) {
    return BenchMain(argc, argv, {PrintFramingRatio, PrintEndToEndRate});
}
