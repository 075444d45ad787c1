// The receiver of the application, headless, for the soak (bench/soak). Two modes:
//   soak_driver --stream SECONDS [--first S]
//       listens on a free UDP port (printed first, as "PORT n") for SECONDS of the unit's stream
//       with the counters category on, then prints its figures as "BENCH <name> <value> <unit>"
//       lines: resident memory after S seconds (default 60) and at the end, the attitude still
//       current as the stream ends, decode CPU per second, and, 5 s after the stream, the pool's
//       free buffers and the counters.
//   soak_driver --hostile SECONDS
//       feeds uplinks of random product IDs, file IDs and segment numbers that never complete,
//       and zero-length product files, straight into the de-framer for SECONDS, and prints the
//       memory figures and what the reassembly holds.
#include "gdl90base.h"
#include "gdl90frame.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {
long ResidentKb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Bench(const char* name, double value, const char* unit) {
    std::printf("BENCH %s %.10g %s\n", name, value, unit);
    std::fflush(stdout);
}

// An uplink (ID 7) whose frames are segments of files that never complete: random product and
// file IDs and segment numbers, and every fourth one of a file that says it has 0 segments.
std::vector<unsigned char> HostileUplink(std::mt19937& rng) {
    std::vector<unsigned char> m{7,    0x12, 0x34, 0x56, 0x5A, 0x1B,
                                 0x2C, 0x3D, 0x4E, 0x5F, 0xA0, 0x30};
    for (int frame = 0; frame < 4; ++frame) {
        const unsigned product = rng() % 2048, fileId = rng() % 1024;
        const unsigned fileLength = frame == 3 ? 0 : 2 + rng() % 510;
        const unsigned apdu = 1 + rng() % 511;
        const unsigned dataLength = 80;
        const unsigned header = apdu == 1 ? 9 : 15;
        const unsigned length = header + dataLength;
        m.push_back(uint8_t(length >> 1));
        m.push_back(uint8_t((length & 1) << 7)); // reserved bits and type 0
        uint64_t bits = 0;
        // Flags, product ID, S, time option 2, month, day, hours, minutes, file ID, length, APDU.
        bits = (bits << 3) | 0;
        bits = (bits << 11) | product;
        bits = (bits << 1) | 1;
        bits = (bits << 2) | 2;
        bits = (bits << 4) | 3;
        bits = (bits << 5) | 15;
        bits = (bits << 5) | 13;
        bits = (bits << 6) | (rng() % 60);
        unsigned char hdr[11] = {};
        // The 37 bits followed by file ID (10), length (9), APDU (9), pad (7): 72 bits.
        std::vector<int> stream;
        for (int b = 36; b >= 0; --b)
            stream.push_back(int((bits >> b) & 1));
        for (int b = 9; b >= 0; --b)
            stream.push_back(int((fileId >> b) & 1));
        for (int b = 8; b >= 0; --b)
            stream.push_back(int((fileLength >> b) & 1));
        for (int b = 8; b >= 0; --b)
            stream.push_back(int((apdu >> b) & 1));
        for (int b = 0; b < 7; ++b)
            stream.push_back(0);
        for (size_t i = 0; i < stream.size(); ++i)
            hdr[i / 8] |= uint8_t(stream[i] << (7 - i % 8));
        m.insert(m.end(), hdr, hdr + 9);
        if (apdu != 1)
            m.insert(m.end(), 6, 0xEE);
        for (unsigned i = 0; i < dataLength; ++i)
            m.push_back(uint8_t(rng()));
    }
    m.resize(436, 0);
    return m;
}

constexpr char kUsage[] =
    "usage: soak_driver --stream SECONDS [--first S] | --hostile SECONDS\n"
    "  --stream: prints PORT, receives there for SECONDS, then the BENCH figures (bench/soak)\n"
    "  --hostile: feeds random unfinished uplink product files for SECONDS\n"
    "  --first S: when the first resident-memory figure is taken (default 60)\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 3)
        return Usage();
    const bool hostile = std::strcmp(argv[1], "--hostile") == 0;
    if (!hostile && std::strcmp(argv[1], "--stream") != 0)
        return Usage();
    const double seconds = std::atof(argv[2]);
    double first = 60;
    if (argc >= 5 && std::strcmp(argv[3], "--first") == 0)
        first = std::atof(argv[4]);
    if (!(seconds > 0) || !(first > 0) || first >= seconds)
        return Usage();
    QLoggingCategory::setFilterRules(QStringLiteral("vextral.counters.info=true"));

    FILE* quiet = std::fopen("/dev/null", "w");
    auto* gdl = new CGDL90(0);
    gdl->SetConsole(quiet);
    const double cpuStart = CpuSeconds();
    long firstKb = 0;
    const auto ms = [](double s) { return int(s * 1000); };

    if (!hostile) {
        gdl->OpenPort();
        gdl->Start();
        std::printf("PORT %u\n", unsigned(gdl->BoundPort()));
        std::fflush(stdout);
        QTimer::singleShot(ms(first), [&] { firstKb = ResidentKb(); });
        QTimer::singleShot(ms(seconds - 0.5), [&] {
            Bench("soak_attitude_current", gdl->IsAttitudeValid() ? 1 : 0, "bool");
        });
        QTimer::singleShot(ms(seconds), [&] {
            const long endKb = ResidentKb();
            Bench("soak_cpu_per_second", (CpuSeconds() - cpuStart) / seconds * 1000, "ms/s");
            Bench("soak_rss_first", double(firstKb), "kB");
            Bench("soak_rss_end", double(endKb), "kB");
            Bench("soak_rss_growth", firstKb ? 100.0 * double(endKb - firstKb) / firstKb : 0, "%");
        });
        QTimer::singleShot(ms(seconds + 5), [&] {
            Bench("soak_free_buffers", gdl->FreeBufferCount(), "buffers");
            Bench("soak_queued", gdl->QueuedMessageCount(), "messages");
            Bench("soak_messages_decoded", gdl->messageCount.load(), "messages");
            Bench("soak_mismatched_crc", gdl->counters.mismatchedCrcs.load(), "frames");
            Bench("soak_dropped_frames", gdl->droppedFrames.load(), "frames");
            Bench("soak_pool_waits", gdl->poolWaits.load(), "frames");
            Bench("soak_lost_messages", gdl->lostMessages.load(), "messages");
            Bench("soak_lost_count_from", gdl->counters.lostCountFrom.load(), "count");
            Bench("soak_lost_count_to", gdl->counters.lostCountTo.load(), "count");
            Bench("soak_queue_high_water", gdl->counters.queueHighWater.load(), "messages");
            Bench("soak_datagrams", double(gdl->ReceivedDatagrams()), "datagrams");
            Bench("soak_socket_errors", gdl->counters.socketErrors.load(), "errors");
            app.quit();
        });
    } else {
        gdl->Start();
        static std::mt19937 rng(14);
        static uint64_t uplinks = 0;
        auto* feed = new QTimer(&app);
        // 400 uplinks a second, ten times the soak's uplink rate.
        QObject::connect(feed, &QTimer::timeout, [&] {
            for (int i = 0; i < 4; ++i) {
                std::vector<unsigned char> f = sim::frameMessage(HostileUplink(rng));
                gdl->ParseBuffer(f.data(), int(f.size()));
                ++uplinks;
            }
        });
        feed->start(10);
        QTimer::singleShot(ms(first), [&] { firstKb = ResidentKb(); });
        QTimer::singleShot(ms(seconds), [&] {
            feed->stop();
            const long endKb = ResidentKb();
            Bench("hostile_uplinks", double(uplinks), "uplinks");
            Bench("hostile_cpu_per_second", (CpuSeconds() - cpuStart) / seconds * 1000, "ms/s");
            Bench("hostile_rss_first", double(firstKb), "kB");
            Bench("hostile_rss_end", double(endKb), "kB");
            Bench("hostile_rss_growth", firstKb ? 100.0 * double(endKb - firstKb) / firstKb : 0,
                  "%");
        });
        QTimer::singleShot(ms(seconds + 2), [&] {
            // The decode loop is idle by now: the reassembly is read without racing it.
            Bench("hostile_pending_files", double(gdl->apduAccumulator.files.size()), "files");
            Bench("hostile_pending_bytes", double(gdl->apduAccumulator.PendingBytes()), "bytes");
            Bench("hostile_messages_decoded", gdl->messageCount.load(), "messages");
            Bench("hostile_free_buffers", gdl->FreeBufferCount(), "buffers");
            app.quit();
        });
    }
    const int rc = app.exec();
    delete gdl;
    std::fclose(quiet);
    return rc;
}
