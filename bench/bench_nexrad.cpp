// NEXRAD and overlay decoding: one decode-loop pass over a full regional picture (5,000
// run-length blocks queued at once) into an empty picture and refreshed in place, with the heap
// allocations of the refresh counted; the ageing pass over the picture; the heap that a stream
// of a million distinct block numbers of each kind leaves behind; and the CPU time of one
// overlay product. A memcpy of the same block bytes is the baseline.
#include "benchmain.h"
#include "fisb/overlays.h"
#include "gdl90base.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <vector>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kBlocks = 5000;

// A regional block with rain: 16 runs of 8 bins of varying intensity.
Bytes Block(uint32_t number, int salt) {
    Bytes b{uint8_t(0x80 | ((number >> 16) & 0x0F)), uint8_t(number >> 8), uint8_t(number)};
    for (int i = 0; i < 16; ++i)
        b.push_back(uint8_t((7 << 3) | ((i + salt) % 8)));
    return b;
}

std::vector<Bytes> Picture(int salt) {
    std::vector<Bytes> out;
    for (int i = 0; i < kBlocks; ++i)
        out.push_back(Block(uint32_t(710 * 450 + (i / 100) * 450 + i % 100), salt));
    return out;
}

void QueueAll(CGDL90Base& gdl, std::vector<Bytes>& picture) {
    for (Bytes& b : picture)
        gdl.DecodeNEXRAD(b.data(), unsigned(b.size()), 12, 0);
}

// Decodes everything queued; returns seconds.
double DecodeQueued(CGDL90Base& gdl) {
    unsigned idle = 0;
    bool empty = false;
    QElapsedTimer t;
    t.start();
    while (!empty)
        gdl.NEXRADLoopStep(false, idle, [&](unsigned long) {
            empty = true;
            return false;
        });
    return double(t.nsecsElapsed()) * 1e-9;
}

void BM_PictureIntoEmptyMap(benchmark::State& state) {
    std::vector<Bytes> picture = Picture(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto* gdl = new CGDL90(0);
        QueueAll(*gdl, picture);
        state.ResumeTiming();
        DecodeQueued(*gdl);
        state.PauseTiming();
        delete gdl;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PictureIntoEmptyMap)->Unit(benchmark::kMillisecond);

void BM_PictureRefresh(benchmark::State& state) {
    std::vector<Bytes> picture = Picture(0);
    CGDL90 gdl(0);
    QueueAll(gdl, picture);
    DecodeQueued(gdl);
    int salt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Bytes> next = Picture(++salt);
        QueueAll(gdl, next);
        state.ResumeTiming();
        DecodeQueued(gdl);
    }
}
BENCHMARK(BM_PictureRefresh)->Unit(benchmark::kMillisecond);

void BM_AgeingPass(benchmark::State& state) {
    std::vector<Bytes> picture = Picture(0);
    CGDL90 gdl(0);
    QueueAll(gdl, picture);
    DecodeQueued(gdl);
    {
        QMutexLocker lock(&gdl.gpsTimeMutex);
        gdl.utcHour = 12;
        gdl.utcMinute = 5; // every block 5 minutes old: judged and kept
    }
    for (auto _ : state)
        gdl.AgeNEXRAD(false);
}
BENCHMARK(BM_AgeingPass)->Unit(benchmark::kMicrosecond);

// A product of three polygon records of 16 vertices with start and end times.
Bytes OverlayProduct() {
    Bytes p{0x82, 0x30, 0, 0, 0, 0};
    for (int r = 0; r < 3; ++r) {
        Bytes rec(5, 0);
        rec[3] = 26 << 1;
        rec[4] = 1 << 1;
        rec.insert(rec.end(), {0, 0, 0x80, 14 << 4, (3 << 6) | (1 << 4) | 3, 15});
        rec.insert(rec.end(), {3, 17, 14, 0, 3, 17, 16, 0});
        for (int v = 0; v < 16; ++v)
            rec.insert(rec.end(), {0x20, uint8_t(v), 0x05, 0x40, uint8_t(v << 2), 0x1E});
        const size_t n = rec.size();
        rec[0] = uint8_t(n >> 2);
        rec[1] = uint8_t(((n & 3) << 6));
        rec[2] = uint8_t(r + 1);
        p.insert(p.end(), rec.begin(), rec.end());
    }
    return p;
}

void BM_OverlayProduct(benchmark::State& state) {
    CGDL90 gdl(0);
    Bytes p = OverlayProduct();
    for (auto _ : state)
        gdl.DecodeAerodromeAirspacePayload(p.data(), int(p.size()), 8);
}
BENCHMARK(BM_OverlayProduct)->Unit(benchmark::kMicrosecond);

// Heap bytes in use (the benchmark allocates on this thread only: the main arena and mmap).
double HeapMB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// A million distinct keys of each kind (both hemispheres, every valid number), each block
// `dataBytes` of runs; with `decode` the loops run every 100 blocks as their threads would,
// without it every block waits in the queues. Returns the heap growth in MB.
double MillionBlocksMB(size_t dataBytes, bool decode) {
    auto* gdl = new CGDL90(0);
    const double before = HeapMB();
    Bytes b(3 + dataBytes, 0);
    // Four runs of 32 bins make a valid block; longer blocks only wait in the queues.
    for (size_t i = 3; i < b.size(); ++i)
        b[i] = uint8_t((31 << 3) | (i % 8));
    unsigned idle = 0;
    const auto step = [&](bool conus) {
        bool empty = false;
        while (!empty)
            gdl->NEXRADLoopStep(conus, idle, [&](unsigned long) {
                empty = true;
                return false;
            });
    };
    const uint32_t perHemisphere = nexrad::kBlockNumberLimit;
    for (uint32_t k = 0; k < 1000000; ++k) {
        const bool southern = k >= perHemisphere;
        const uint32_t n = southern ? k - perHemisphere : k;
        b[0] = uint8_t(0x80 | (southern ? 0x40 : 0) | ((n >> 16) & 0x0F));
        b[1] = uint8_t(n >> 8);
        b[2] = uint8_t(n);
        gdl->DecodeNEXRAD(b.data(), unsigned(b.size()), 12, 0);
        b[0] |= 0x10; // CONUS blocks of scale 1
        gdl->DecodeCONUSNEXRAD(b.data(), unsigned(b.size()), 12, 0);
        if (decode && k % 100 == 99) {
            step(false);
            step(true);
        }
    }
    const double grown = HeapMB() - before;
    delete gdl;
    return grown;
}

void PrintFigures() {
    // Best of several rounds of each figure.
    double empty = 1e9, refresh = 1e9, baseline = 1e9, ageing = 1e9;
    long refreshAllocations = -1;
    for (int round = 0; round < 7; ++round) {
        std::vector<Bytes> picture = Picture(round);
        {
            CGDL90 gdl(0);
            QueueAll(gdl, picture);
            empty = std::min(empty, DecodeQueued(gdl));
            std::vector<Bytes> next = Picture(round + 1);
            QueueAll(gdl, next);
            const long before = allocations.load();
            refresh = std::min(refresh, DecodeQueued(gdl));
            refreshAllocations = allocations.load() - before;
            {
                QMutexLocker lock(&gdl.gpsTimeMutex);
                gdl.utcHour = 12;
                gdl.utcMinute = 5;
            }
            QElapsedTimer t;
            t.start();
            gdl.AgeNEXRAD(false);
            ageing = std::min(ageing, double(t.nsecsElapsed()) * 1e-9);
        }
        std::vector<unsigned char> sink(32);
        QElapsedTimer t;
        t.start();
        for (const Bytes& b : picture) {
            std::memcpy(sink.data(), b.data() + 3, std::min<size_t>(b.size() - 3, sink.size()));
            benchmark::DoNotOptimize(sink.data());
        }
        baseline = std::min(baseline, double(t.nsecsElapsed()) * 1e-9);
    }
    std::printf("BENCH nexrad_regional_picture_5000_blocks_new %.3f ms\n", empty * 1e3);
    std::printf("BENCH nexrad_regional_picture_5000_blocks_refresh %.3f ms\n", refresh * 1e3);
    std::printf("BENCH nexrad_refresh_allocations %ld allocations\n", refreshAllocations);
    std::printf("BENCH nexrad_ageing_pass_5000_blocks %.1f us\n", ageing * 1e6);
    std::printf("BENCH nexrad_memcpy_baseline_5000_blocks %.3f ms\n", baseline * 1e3);

    // The bound: both pictures full and both queues full of the largest blocks an uplink holds.
    std::printf("BENCH nexrad_million_blocks_each_kind_decoded_heap %.1f MB\n",
                MillionBlocksMB(4, true));
    std::printf("BENCH nexrad_million_blocks_each_kind_queued_heap %.1f MB\n",
                MillionBlocksMB(415, false));

    CGDL90 gdl(0);
    Bytes p = OverlayProduct();
    const int n = 2000;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            gdl.DecodeAerodromeAirspacePayload(p.data(), int(p.size()), 8);
        best = std::min(best, double(t.nsecsElapsed()) * 1e-9 / n);
    }
    std::printf("BENCH overlay_product_3_tfr_polygons_48_vertices %.2f us/product\n", best * 1e6);
}

} // namespace

int main(int argc, char** argv) {
    return BenchMain(argc, argv, {PrintFigures});
}
