// The command channel: the time to frame a 34-word command (record, checksum, COBS, delimiter)
// against a plain copy of its record, the heap allocations that framing makes, and the round
// trip through vextral-sim on loopback, from SendCommand to the unit's acknowledgement.
#include "ahrsdata.h"
#include "benchmain.h"
#include "commandchannel.h"
#include "gdl90base.h"
#include "globals.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Every heap allocation of the process is counted, so that framing can be shown to make none.
namespace {
std::atomic<unsigned long> allocations{0};
}
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr unsigned kWords = 34;

struct Command34 {
    int32_t args[kWords];
    unsigned char record[kCommandRecordBufferSize];
    unsigned char frame[kCommandFrameBufferSize];
    Command34() {
        for (unsigned i = 0; i < kWords; ++i)
            args[i] = int32_t(0x00FF00FFu * (i + 1));
    }
};

void BM_FrameCommand34(benchmark::State& state) {
    Command34 c;
    uint8_t seq = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FrameCommand(kCmdWriteFlash, seq++, c.args, kWords, c.frame));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameCommand34);

// Baseline: copying the same record into a frame buffer.
void BM_CopyRecord34(benchmark::State& state) {
    Command34 c;
    const std::size_t length = BuildCommandRecord(kCmdWriteFlash, 0, c.args, kWords, c.record);
    for (auto _ : state) {
        std::memcpy(c.frame, c.record, length);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyRecord34);

// Best of several runs of n calls, in nanoseconds per call.
template <typename F> double BestNanoseconds(F f, int n) {
    double best = 1e30;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i)
            f(i);
        best = std::min(best, double(timer.nsecsElapsed()) / n);
    }
    return best;
}

void PrintFraming() {
    Command34 c;
    const double frame = BestNanoseconds(
        [&](int i) {
            benchmark::DoNotOptimize(
                FrameCommand(kCmdWriteFlash, uint8_t(i), c.args, kWords, c.frame));
            benchmark::ClobberMemory();
        },
        100000);
    const std::size_t length = BuildCommandRecord(kCmdWriteFlash, 0, c.args, kWords, c.record);
    const double copy = BestNanoseconds(
        [&](int) {
            std::memcpy(c.frame, c.record, length);
            benchmark::ClobberMemory();
        },
        100000);
    const unsigned long before = allocations.load();
    for (int i = 0; i < 1000; ++i)
        benchmark::DoNotOptimize(FrameCommand(kCmdWriteFlash, uint8_t(i), c.args, kWords, c.frame));
    const unsigned long made = allocations.load() - before;
    std::printf("BENCH frame_34_words %.1f ns\n", frame);
    std::printf("BENCH copy_34_word_record_baseline %.1f ns\n", copy);
    std::printf("BENCH frame_34_words_allocations %lu allocations\n", made / 1000);
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void PrintRoundTrip() {
    const QString simPath = QCoreApplication::applicationDirPath() + "/vextral-sim";
    if (!QFileInfo(simPath).isExecutable()) {
        std::fprintf(stderr, "vextral-sim not found beside the benchmark; no round trip\n");
        return;
    }
    CGDL90 gdl(0);
    pGDL = &gdl;
    gdl.OpenPort();
    gdl.Start();
    QProcess sim;
    // Its log of every command is not wanted here.
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.setStandardErrorFile(QProcess::nullDevice());
    sim.start(simPath, {"--host", "127.0.0.1", "--port", QString::number(gdl.BoundPort()),
                        "--scenario", "level"});
    if (!sim.waitForStarted(5000) || !SpinUntil([&] { return gdl.deviceInfoValid.load(); }, 5000)) {
        std::fprintf(stderr, "vextral-sim did not report; no round trip\n");
        return;
    }
    {
        AHRSData ahrs;
        constexpr int kCommands = 1000;
        std::vector<double> toAck, toIdle;
        int lost = 0;
        for (int i = 0; i < kCommands; ++i) {
            qint32 value = i % 100;
            const uint8_t previous = gdl.ackSequence.load();
            QElapsedTimer timer;
            timer.start();
            ahrs.SendCommand(kCmdAccelXBias, &value, 1, kUserCommandRetries);
            // The receiver has decoded the unit's AHRS status with the new sequence number.
            if (!SpinUntil([&] { return gdl.ackSequence.load() != previous; }, 3000))
                ++lost;
            toAck.push_back(double(timer.nsecsElapsed()) * 1e-6);
            // The sender thread has seen it and freed the channel.
            SpinUntil([] { return !senderThreadBusy.load(); }, 3000);
            toIdle.push_back(double(timer.nsecsElapsed()) * 1e-6);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        SpinUntil(
            [] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return CommandSenderThread::LiveCount() == 0;
            },
            3000);
        std::printf("BENCH command_send_to_ack_median %.3f ms\n", Percentile(toAck, 0.5));
        std::printf("BENCH command_send_to_ack_p99 %.3f ms\n", Percentile(toAck, 0.99));
        std::printf("BENCH command_send_to_channel_free_median %.3f ms\n", Percentile(toIdle, 0.5));
        std::printf("BENCH command_send_to_channel_free_p99 %.3f ms\n", Percentile(toIdle, 0.99));
        std::printf("BENCH command_unacknowledged %d commands\n", lost);
    }
    sim.kill();
    sim.waitForFinished();
    pGDL = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // The channel's "Got ack" for each of the thousand commands would bury the figures.
    return BenchMain(argc, argv, {PrintFraming, PrintRoundTrip}, DropDebugMessages);
}
