// Decoding cost per message for each kind the unit sends, the update loop's pass over target
// tables of 10, 200 and 2000 moving targets, and how the cost of one traffic report (decode
// and merge into the table) grows from 10 to 2000 targets.
#include "benchmain.h"
#include "gdl90base.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes into the zeroed data buffer and records their count as the length. The copy is
// bounded only by bytes.size(), so a message must fit in m.data.
GDL90Message Message(const Bytes& bytes) {
    GDL90Message m;
    std::memset(m.data, 0, sizeof m.data);
    std::memcpy(m.data, bytes.data(), bytes.size());
    m.length = int(bytes.size());
    return m;
}

Bytes Text(unsigned char id, const char* text) {
    // The text follows the ID byte without its terminating zero, so the length set by Message()
    // ends at the last character.
    Bytes m{id};
    for (const char* p = text; *p; ++p)
        m.push_back(static_cast<unsigned char>(*p));
    return m;
}

// A GDL90 traffic or ownship report: 45 N, 45 W, 4500 ft, 120 kt east.
Bytes TrafficReport(unsigned char id, uint32_t address) {
    // The address goes high byte first into bytes 2 to 4: 0xABCDEF becomes AB, CD, EF.
    // PrintFigures() reads it back from the same offsets for its linear search, so the two must
    // change together.
    Bytes m{id,
            0x00,
            uint8_t(address >> 16),
            uint8_t(address >> 8),
            uint8_t(address),
            0x20,
            0x00,
            0x00,
            0xE0,
            0x00,
            0x00,
            0x0D,
            0xC9,
            0x89,
            0x07,
            0x80,
            0x02,
            0x40,
            0x01};
    // Eight characters, padded with spaces, follow the 19 bytes above; with the closing zero the
    // report is 28 bytes long.
    for (char c : std::string("N123AB  "))
        m.push_back(uint8_t(c));
    m.push_back(0);
    return m;
}

// A UAT report moving north-east; ID 31 adds a call sign in payload type 1.
Bytes UATReport(unsigned char id, uint32_t address) {
    // The length depends on the ID, and bytes not set below stay zero.
    Bytes m(id == gdl90::UATLongReport ? gdl90::kUATLongReportLength : gdl90::kUATBasicReportLength,
            0);
    m[0] = id;
    // The payload type sits above the low three bits of this byte, so type 1 is stored as 8.
    m[4] = id == gdl90::UATLongReport ? (1 << 3) : 0;
    m[5] = uint8_t(address >> 16);
    m[6] = uint8_t(address >> 8);
    m[7] = uint8_t(address);
    // These 13 bytes fill offsets 8 to 20, so the call sign of the long report starts right behind
    // them at 21.
    const unsigned char state[] = {0x15, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0x0D,
                                   0xD8, 0x01, 0x94, 0x32, 0x80, 0xA0};
    std::memcpy(&m[8], state, sizeof state);
    if (id == gdl90::UATLongReport) {
        const unsigned char callsign[] = {0x18, 0xB9, 0x0B, 0x1F, 0x42, 0xE4};
        std::memcpy(&m[21], callsign, sizeof callsign);
    }
    return m;
}

Bytes StatusMessage() {
    Bytes m(gdl90::kUnitStatusLength, 0);
    m[0] = gdl90::UnitStatus;
    m[1] = 45;
    m[3] = '2';
    m[7] = 12;
    m[8] = 34;
    m[11] = 7;
    m[12] = 12;
    // Filler that differs from byte to byte; only the low 8 bits are kept, so an index of 37 gives
    // 259, stored as 3.
    for (size_t i = 21; i < m.size(); ++i)
        m[i] = uint8_t(i * 7);
    return m;
}

struct Kind {
    const char* name;
    Bytes bytes;
};

// Built once, on the first call. BM_Decode picks a kind by its index here, so its DenseRange must
// follow when an entry is added or removed.
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds{
        {"heartbeat", {gdl90::Heartbeat, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02}},
        {"status_101", StatusMessage()},
        {"attitude_102", Text(gdl90::AHRSMessage, "RPYL,-123,45,2710,981,30,1,2,3")},
        {"pressure_102", Text(gdl90::AHRSMessage, "PT,101325,2150,7")},
        {"ahrs_status_107", {gdl90::AHRSStatus, 7, 42, 1, 2, 1, 0}},
        {"ownship_10", TrafficReport(gdl90::OwnshipReport, 0x123456)},
        {"traffic_20", TrafficReport(gdl90::TrafficReport, 0xABCDEF)},
        {"uat_basic_30", UATReport(gdl90::UATBasicReport, 0xA1B2C3)},
        {"uat_long_31", UATReport(gdl90::UATLongReport, 0xA1B2C4)},
    };
    return kinds;
}

// A receiver whose table holds `count` moving targets, all recent.
void FillTable(CGDL90Base& gdl, int count) {
    // Addresses lie 7 apart, so each report names a different target; ReportsFor() repeats the
    // same formula and must stay in step with it.
    GDL90Message m;
    for (int i = 0; i < count; ++i) {
        m = Message(TrafficReport(gdl90::TrafficReport, uint32_t(0x100000 + i * 7)));
        gdl.DecodeMessage(m);
    }
}

// Reports for the addresses in the table, in a fixed shuffled order.
std::vector<GDL90Message> ReportsFor(int count, int n) {
    std::vector<uint32_t> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back(uint32_t(0x100000 + i * 7));
    // The fixed seed gives the same sequence in every run. Addresses are drawn with replacement,
    // so some can repeat and others be left out; count must be at least 1 for the range to be
    // valid.
    std::mt19937 rng(7);
    std::vector<GDL90Message> out;
    out.reserve(size_t(n));
    std::uniform_int_distribution<int> pick(0, count - 1);
    for (int i = 0; i < n; ++i)
        out.push_back(Message(TrafficReport(gdl90::TrafficReport, addresses[size_t(pick(rng))])));
    return out;
}

void BM_Decode(benchmark::State& state) {
    const Kind& kind = Kinds()[size_t(state.range(0))];
    state.SetLabel(kind.name);
    // One receiver decodes the same message over and over without its worker threads being
    // started, so framing and queueing are not in the figure.
    CGDL90 gdl(0);
    GDL90Message m = Message(kind.bytes);
    for (auto _ : state)
        gdl.DecodeMessage(m);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode)->DenseRange(0, 8);

void BM_UpdatePass(benchmark::State& state) {
    CGDL90 gdl(0);
    FillTable(gdl, int(state.range(0)));
    // The time is taken once, 1000 ms ahead of the receiver's clock, and every pass gets the same
    // value, so the targets do not age as the benchmark runs.
    const TimeMs now = gdl.Now() + 1000;
    for (auto _ : state)
        gdl.UpdateTargetsStep(now);
    // Counts targets rather than passes, which makes the reported rate comparable between table
    // sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdatePass)->Arg(10)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_TrafficReport(benchmark::State& state) {
    const int count = int(state.range(0));
    CGDL90 gdl(0);
    FillTable(gdl, count);
    // Reports are built before the timed loop. Their number is a power of two so that the mask
    // below can wrap the index: 4095 + 1 = 4096, and 4096 & 4095 is 0.
    std::vector<GDL90Message> reports = ReportsFor(count, 4096);
    size_t i = 0;
    for (auto _ : state) {
        gdl.DecodeMessage(reports[i]);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrafficReport)->Arg(10)->Arg(200)->Arg(2000);

// Best of `rounds` timings of `work`, in nanoseconds per item.
template <typename F> double BestNs(F work, int items, int rounds) {
    // Starts above any real timing, so the first round replaces it. Keeping the minimum leaves out
    // rounds slowed by other work on the machine.
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / items);
    }
    return best;
}

void PrintFigures() {
    for (const Kind& kind : Kinds()) {
        CGDL90 gdl(0);
        GDL90Message m = Message(kind.bytes);
        const int n = 20000;
        const double ns = BestNs(
            [&] {
                for (int i = 0; i < n; ++i)
                    gdl.DecodeMessage(m);
            },
            n, 7);
        std::printf("BENCH decode_%s %.1f ns/message\n", kind.name, ns);
    }
    for (int count : {10, 200, 2000}) {
        CGDL90 gdl(0);
        FillTable(gdl, count);
        const TimeMs now = gdl.Now() + 1000;
        // Fewer passes for larger tables keep the rounds short: 2010 passes for 10 targets, 110
        // for 200 and 20 for 2000.
        const int passes = 20000 / count + 10;
        const double ns = BestNs(
            [&] {
                for (int i = 0; i < passes; ++i)
                    gdl.UpdateTargetsStep(now);
            },
            passes, 7);
        std::printf("BENCH update_pass_%d_targets %.2f us/pass\n", count, ns / 1000);
    }
    // Index 0 holds the cost with 10 targets and index 1 with 2000; a ratio near 1 means that the
    // cost of a report hardly depends on the table size.
    double perReport[2] = {0, 0};
    const int counts[2] = {10, 2000};
    for (int k = 0; k < 2; ++k) {
        CGDL90 gdl(0);
        FillTable(gdl, counts[k]);
        std::vector<GDL90Message> reports = ReportsFor(counts[k], 20000);
        perReport[k] = BestNs(
            [&] {
                for (GDL90Message& m : reports)
                    gdl.DecodeMessage(m);
            },
            int(reports.size()), 9);
        std::printf("BENCH traffic_report_%d_targets %.1f ns/message\n", counts[k], perReport[k]);
    }
    std::printf("BENCH traffic_report_2000_vs_10_ratio %.3f x\n", perReport[1] / perReport[0]);

    // Baseline: what a linear search of a 2000-target table by address costs per report,
    // the work the address index spares the merge.
    CGDL90 gdl(0);
    FillTable(gdl, 2000);
    std::vector<GDL90Message> reports = ReportsFor(2000, 20000);
    std::vector<uint32_t> wanted;
    for (const GDL90Message& m : reports)
        wanted.push_back((uint32_t(m.data[2]) << 16) | (uint32_t(m.data[3]) << 8) | m.data[4]);
    const double scan = BestNs(
        [&] {
            // Each wanted address was put into the table by FillTable(), and the scan stops at its
            // match, so a uniform pick visits about 1000 of the 2000 targets on average. Handing
            // the count to DoNotOptimize keeps the compiler from dropping the search.
            size_t found = 0;
            for (uint32_t address : wanted)
                for (const GDL90Target* t : gdl.targets)
                    if (t->Address() == address) {
                        ++found;
                        break;
                    }
            benchmark::DoNotOptimize(found);
        },
        int(wanted.size()), 5);
    std::printf("BENCH linear_search_2000_targets %.1f ns/message\n", scan);
}

} // namespace

int main(int argc, char** argv) {
    return BenchMain(argc, argv, {PrintFigures});
}
