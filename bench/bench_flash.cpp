// The firmware upgrade: decoding the image in the resources (3,663 records) and cutting its 459
// blocks, and the whole upgrade through vextral-sim on loopback from the unit's application,
// next to its floor: the boot switch's prescribed pauses plus 462 command round trips measured
// the way bench_commands measures them, in the same run.
#include "ahrsdata.h"
#include "benchmain.h"
#include "commandchannel.h"
#include "flashimage.h"
#include "flashupgrade.h"
#include "gdl90base.h"
#include "globals.h"
#include "intelhex.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

const QString kImagePath = QStringLiteral(VEXTRAL_SOURCE_DIR "/firmware/Test1.hex");

std::string ImageText() {
    QFile file(kImagePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

intelhex Decode(const std::string& text) {
    intelhex image;
    std::istringstream in(text);
    in >> image;
    return image;
}

void BM_DecodeImage(benchmark::State& state) {
    const std::string text = ImageText();
    for (auto _ : state)
        benchmark::DoNotOptimize(Decode(text).memory.size());
}
BENCHMARK(BM_DecodeImage)->Unit(benchmark::kMillisecond);

void BM_BuildBlocks(benchmark::State& state) {
    intelhex image = Decode(ImageText());
    for (auto _ : state)
        benchmark::DoNotOptimize(FlashBlocks(image).size());
}
BENCHMARK(BM_BuildBlocks)->Unit(benchmark::kMicrosecond);

void PrintDecoding() {
    const std::string text = ImageText();
    std::size_t bytes = 0, blocks = 0;
    const double decode = BestMeanCall([&] { bytes = Decode(text).memory.size(); }, 1, 20, 1e-6);
    intelhex image = Decode(text);
    const double cut = BestMeanCall([&] { blocks = FlashBlocks(image).size(); }, 1, 50, 1e-6);
    std::printf("BENCH flash_decode_image %.3f ms\n", decode);
    std::printf("BENCH flash_build_459_blocks %.1f us\n", cut * 1000);
    std::printf("BENCH flash_image_bytes %zu bytes\n", bytes);
    std::printf("BENCH flash_image_blocks %zu blocks\n", blocks);
}

// The upgrade and the command senders hand their objects to deleteLater(), so that every spin
// of the event loop deletes them too.
constexpr bool kWithDeletes = true;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void PrintUpgrade() {
    const QString simPath = QCoreApplication::applicationDirPath() + "/vextral-sim";
    if (!QFileInfo(simPath).isExecutable()) {
        std::fprintf(stderr, "vextral-sim not found beside the benchmark; no upgrade\n");
        return;
    }
    pGDL = new CGDL90(0);
    pGDL->OpenPort();
    pGDL->Start();
    pAHRS = new AHRSData(nullptr);
    QProcess sim;
    sim.setStandardOutputFile(QProcess::nullDevice());
    sim.setStandardErrorFile(QProcess::nullDevice());
    sim.start(simPath, {"--host", "127.0.0.1", "--port", QString::number(pGDL->BoundPort()),
                        "--scenario", "level"});
    if (!sim.waitForStarted(5000) ||
        !SpinUntil([] { return pGDL->deviceInfoValid.load(); }, 5000, kWithDeletes)) {
        std::fprintf(stderr, "vextral-sim did not report; no upgrade\n");
        return;
    }

    // Round trips as bench_commands measures them: SendCommand until the channel is free.
    std::vector<double> roundTrips;
    for (int i = 0; i < 300; ++i) {
        qint32 value = i % 100;
        QElapsedTimer timer;
        timer.start();
        pAHRS->SendCommand(kCmdAccelXBias, &value, 1, kUserCommandRetries);
        SpinUntil([] { return !senderThreadBusy.load(); }, 3000, kWithDeletes);
        roundTrips.push_back(double(timer.nsecsElapsed()) * 1e-6);
    }
    SpinUntil([] { return CommandSenderThread::LiveCount() == 0; }, 3000, kWithDeletes);
    const double roundTrip = Median(roundTrips);

    QElapsedTimer timer;
    timer.start();
    pAHRS->sendFirmware(QStringLiteral(":/firmware/Test1.hex"));
    const bool ended =
        SpinUntil([] { return pAHRS->flashCompleted && !flashThread; }, 120000, kWithDeletes);
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    // The boot switch from the application: four pauses of 1500 ms and one of 2000 ms.
    const double floor = 8.0 + 462 * roundTrip * 1e-3;
    std::printf("BENCH flash_command_round_trip_median %.3f ms\n", roundTrip);
    if (!ended || pAHRS->flashFailed) {
        std::fprintf(stderr, "the upgrade did not succeed\n");
    } else {
        std::printf("BENCH flash_upgrade_whole %.3f s\n", seconds);
        std::printf("BENCH flash_upgrade_floor %.3f s\n", floor);
        std::printf("BENCH flash_upgrade_over_floor %.3f ratio\n", seconds / floor);
        // The closing pause of 1500 ms comes on top of the floor.
        std::printf("BENCH flash_upgrade_over_floor_with_closing_pause %.3f ratio\n",
                    seconds / (floor + 1.5));
    }
    SpinUntil([] { return CommandSenderThread::LiveCount() == 0; }, 3000, kWithDeletes);
    sim.kill();
    sim.waitForFinished();
}

} // namespace

int main(int argc, char** argv) {
    // The upgrade's debug messages (one per block and acknowledgement) would bury the figures.
    return BenchMain(argc, argv, {PrintDecoding, PrintUpgrade}, DropDebugMessages);
}
