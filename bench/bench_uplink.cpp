// FIS-B uplink cost: each 432-byte uplink through ParseBuffer, the queue and DecodeUplinkReport,
// for a mix of frames as a ground station sends them (METAR and TAF texts, airspace records,
// NEXRAD blocks that are only handed on, a product in segments, frames of another type,
// padding). Printed per uplink and per byte, next to the bare table CRC over the same bytes.
#include "benchmain.h"
#include "fisbtexts.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "groundstation.h"
#include "simmessages.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using sim::Bytes;

namespace {

// A product of the given time at minute 5, whole in one frame.
Bytes Product(uint16_t productId, int timeOption, uint8_t month, uint8_t day, uint8_t hours,
              const Bytes& data) {
    sim::FisbProduct p;
    p.productId = productId;
    p.timeOption = timeOption;
    p.month = month;
    p.day = day;
    p.hours = hours;
    p.minutes = 5;
    p.data = data;
    return sim::buildIFrame(0, sim::buildApdu(p));
}

Bytes Text(uint8_t hours, const std::string& text) {
    return Product(413, 0, 0, 0, hours, sim::encodeDLAC(text, false));
}

Bytes Sua(const std::string& text) {
    const Bytes dlac = sim::encodeDLAC(text, false);
    const size_t length = dlac.size() + 5;
    return Product(13, 2, 12, 18, 13,
                   sim::concat({{0x22, 0x10, 0x4C, 0x20, 0x43, 0x00, uint8_t(length >> 8),
                                 uint8_t(length), 0x00, 0x01, 0x00},
                                dlac}));
}

// 64 uplinks, each filled to about 400 of its 424 frame bytes: NEXRAD blocks of random
// run-length bytes and weather texts, an airspace record in every eighth uplink (they change
// far less often than the weather), and a text file in three segments.
std::vector<Bytes> UplinkMix() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    auto block = [&](unsigned product, size_t size) {
        Bytes data;
        while (data.size() < size)
            data.push_back(uint8_t(byte(rng)));
        return Product(uint16_t(product), 0, 0, 0, 13, data);
    };
    const std::vector<Bytes> pool = {
        Text(13, "METAR KSEA 181253Z 17008KT 10SM FEW020 BKN045 OVC100 08/04 A3001 RMK AO2"),
        Text(13, "METAR KBFI 181253Z 16006KT 10SM SCT030 BKN050 08/05 A3001 RMK AO2"),
        Text(13, "TAF KSEA 181240Z 1813/1913 17010KT P6SM BKN040\n  FM181700 19012G20KT 5SM"),
        Text(13, "WINDS SEA 181300Z  3000    6000    9000   12000\n1912 2118+02 2226-04"),
        Text(13, "PIREP SEA UA /OV SEA270015/TM 1235/FL080/TP C172/SK BKN045/TB LGT"),
        block(63, 90),
        block(63, 120),
        block(64, 70),
        sim::buildIFrame(15, Bytes(20, 0xA5)),
    };
    std::vector<Bytes> uplinks;
    size_t next = 0;
    for (int u = 0; u < 64; ++u) {
        std::vector<Bytes> frames;
        size_t used = 0;
        if (u % 8 == 4) {
            frames.push_back(u % 16 == 4
                                 ? Sua("SUA ZSE 2612181300|7|A|R|R-6703A|2612181400|2612182200")
                                 : Sua("SUA ZSE 2612181300|7|A|W|W-237A|2612181300|2612181700"));
            used += frames.back().size();
        }
        if (u % 8 < 3) {
            // One file in three segments, sent 2, 3, 1 over three uplinks.
            const unsigned n = u % 8 == 0 ? 2 : u % 8 == 1 ? 3 : 1;
            frames.push_back(sim::buildIFrame(
                0, sim::buildSegmentApdu(413, 3, 15, 13, 5, 321, 3, uint16_t(n),
                                         sim::encodeDLAC("FM181900 19012KT P6SM", false), 0xEE)));
            used += frames.back().size();
        }
        while (used + pool[next % pool.size()].size() <= 424 - 20) {
            frames.push_back(pool[next % pool.size()]);
            used += frames.back().size();
            ++next;
        }
        uplinks.push_back(sim::buildUplinkMessage(
            0x563412, {0x5A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xA0, 0x30}, frames));
    }
    return uplinks;
}

struct Mix {
    std::vector<Bytes> datagrams;
    size_t bytes = 0;
    Mix() {
        for (const Bytes& u : UplinkMix()) {
            datagrams.push_back(sim::frameMessage(u));
            bytes += datagrams.back().size();
        }
    }
};

const Mix& TheMix() {
    static const Mix mix;
    return mix;
}

// One pass: every uplink de-framed, queued, taken off the queue and decoded.
void Pass(CGDL90Base& gdl, GDL90Message& msg) {
    for (const Bytes& d : TheMix().datagrams) {
        gdl.ParseBuffer(const_cast<unsigned char*>(d.data()), int(d.size()));
        while (gdl.HasMessage()) {
            gdl.GetMessage(msg);
            gdl.DecodeMessage(msg);
        }
    }
}

// The same without the decoders: de-framing and the queue alone.
void PassWithoutDecoding(CGDL90Base& gdl, GDL90Message& msg) {
    for (const Bytes& d : TheMix().datagrams) {
        gdl.ParseBuffer(const_cast<unsigned char*>(d.data()), int(d.size()));
        while (gdl.HasMessage())
            gdl.GetMessage(msg);
    }
}

void Crc() {
    unsigned sum = 0;
    for (const Bytes& d : TheMix().datagrams)
        sum += CrcCompute(const_cast<unsigned char*>(d.data()), unsigned(d.size()));
    benchmark::DoNotOptimize(sum);
}

FILE* Quiet() {
    static FILE* devnull = std::fopen("/dev/null", "w");
    return devnull;
}

void BM_UplinkDecode(benchmark::State& state) {
    CGDL90 gdl(0);
    gdl.SetConsole(Quiet());
    GDL90Message msg;
    for (auto _ : state)
        Pass(gdl, msg);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(TheMix().datagrams.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TheMix().bytes));
}

void BM_BareCrc(benchmark::State& state) {
    for (auto _ : state)
        Crc();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TheMix().bytes));
}

BENCHMARK(BM_UplinkDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCrc)->Unit(benchmark::kMicrosecond);

void PrintFigures() {
    const Mix& mix = TheMix();
    CGDL90 gdl(0);
    gdl.SetConsole(Quiet());
    GDL90Message msg;
    const double decode = BestMeanCall([&] { Pass(gdl, msg); }, 50, 15, 1e-9);
    const double crc = BestMeanCall(Crc, 50, 15, 1e-9);
    const double deframe = BestMeanCall([&] { PassWithoutDecoding(gdl, msg); }, 50, 15, 1e-9);
    // The decoders alone, on messages de-framed beforehand.
    std::vector<GDL90Message> messages;
    for (const Bytes& d : mix.datagrams) {
        gdl.ParseBuffer(const_cast<unsigned char*>(d.data()), int(d.size()));
        while (gdl.HasMessage()) {
            messages.emplace_back();
            gdl.GetMessage(messages.back());
        }
    }
    const double decodeOnly = BestMeanCall(
        [&] {
            for (GDL90Message& m : messages)
                gdl.DecodeMessage(m);
        },
        50, 15, 1e-9);
    const double uplinks = double(mix.datagrams.size());
    const double bytes = double(mix.bytes);
    std::printf("BENCH uplink_decode_time %.3f us/uplink\n", decode / uplinks * 1e6);
    std::printf("BENCH uplink_decode_cost_per_byte %.3f ns/byte\n", decode / bytes * 1e9);
    std::printf("BENCH crc_loop_cost_per_byte %.3f ns/byte\n", crc / bytes * 1e9);
    std::printf("BENCH uplink_decode_vs_crc_ratio %.2f x\n", decode / crc);
    std::printf("BENCH uplink_deframe_only_time %.3f us/uplink\n", deframe / uplinks * 1e6);
    std::printf("BENCH uplink_decoders_only_time %.3f us/uplink\n", decodeOnly / uplinks * 1e6);
    // At the busiest uplink rate a receiver meets, about 40 a second.
    std::printf("BENCH uplink_core_share_at_40_per_s %.5f %%\n", decode / uplinks * 40 * 100);
}

} // namespace

int main(int argc, char** argv) {
    return BenchMain(argc, argv, {PrintFigures});
}
