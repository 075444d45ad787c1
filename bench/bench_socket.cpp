// The receiver's socket under load: datagrams sent over loopback at 14,000 messages a second
// for 60 s (--short: 5 s) while an attitude item repaints in a window, counting what the socket
// thread received against what was sent; meanwhile a command is written ten times 100 ms apart,
// as a sender thread does, and the gaps between its copies are measured at the unit's end.
// Run under a display (xvfb-run -a build/bin/bench_socket).
#include "attitudegraphics.h"
#include "benchmain.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "globals.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr double kMessagesPerSecond = 14000;

// One second of a busy unit's stream, in its proportions: a heartbeat, a status message, ten
// attitude sentences, a pressure sentence, an AHRS status, twenty traffic reports and five
// uplinks, one message per datagram.
std::vector<Bytes> StreamMix() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    auto random = [&](Bytes m, size_t size) {
        while (m.size() < size)
            m.push_back(uint8_t(byte(rng)));
        return sim::frameMessage(m);
    };
    auto text = [](uint8_t id, const char* s) {
        Bytes m{id};
        m.insert(m.end(), s, s + std::strlen(s));
        return sim::frameMessage(m);
    };
    std::vector<Bytes> mix;
    mix.push_back(sim::frameMessage(Bytes{0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02}));
    mix.push_back(random({gdl90::UnitStatus, 45}, 81));
    for (int i = 0; i < 10; ++i)
        mix.push_back(text(gdl90::AHRSMessage, i % 2 ? "RPYL,-123,45,2710,981,30,1,2,3" : "RPYL,250,-80,900,0,0"));
    mix.push_back(text(gdl90::AHRSMessage, "PT,101325,2150,7"));
    mix.push_back(sim::frameMessage(Bytes{gdl90::AHRSStatus, 7, 42, 1, 2, 1, 0}));
    for (int i = 0; i < 20; ++i)
        mix.push_back(random({gdl90::TrafficReport}, 28));
    for (int i = 0; i < 5; ++i)
        mix.push_back(random({gdl90::Uplink}, 436));
    return mix;
}

// A plain UDP socket on 127.0.0.1 playing the unit.
struct UnitSocket {
    int fd = -1;
    sockaddr_in host{};
    UnitSocket(quint16 hostPort) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        host.sin_family = AF_INET;
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        host.sin_port = htons(hostPort);
    }
    ~UnitSocket() { ::close(fd); }
    bool Send(const Bytes& d) const {
        return ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&host),
                        sizeof host) == ssize_t(d.size());
    }
};

// Waits until the socket thread has read `target` datagrams or `timeoutMs` passed.
bool WaitForReceived(const CGDL90Base& gdl, uint64_t target, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (gdl.ReceivedDatagrams() < target) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::usleep(200);
    }
    return true;
}

CGDL90* benchReceiver = nullptr;

// How fast the socket thread takes a burst of 200 datagrams off the socket.
void BM_SocketThreadBurst(benchmark::State& state) {
    CGDL90& gdl = *benchReceiver;
    UnitSocket unit(gdl.BoundPort());
    const std::vector<Bytes> mix = StreamMix();
    for (auto _ : state) {
        const uint64_t before = gdl.ReceivedDatagrams();
        for (int i = 0; i < 200; ++i)
            unit.Send(mix[size_t(i) % mix.size()]);
        if (!WaitForReceived(gdl, before + 200, 2000)) {
            state.SkipWithError("datagrams lost in a burst");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}
BENCHMARK(BM_SocketThreadBurst)->Unit(benchmark::kMicrosecond);

struct LoadFigures {
    uint64_t sent = 0, sendFailures = 0, received = 0;
    double seconds = 0, frames = 0;
    std::vector<double> commandGaps;
};

LoadFigures RunLoad(QGuiApplication& app, CGDL90& gdl, double seconds) {
    LoadFigures f;
    QTemporaryFile qml(QDir::tempPath() + "/bench_socket_XXXXXX.qml");
    qml.open();
    qml.write("import QtQuick 2.2\nimport AttitudeGraphics 1.0\n"
              "Attitude { width: 360; height: 480 }\n");
    qml.flush();
    QQuickView view;
    std::atomic<int> frames{0};
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    view.setSource(QUrl::fromLocalFile(qml.fileName()));
    view.resize(360, 480);
    view.show();

    UnitSocket unit(gdl.BoundPort());
    const std::vector<Bytes> mix = StreamMix();
    // The receiver answers the unit's address: one datagram first so that it knows it.
    unit.Send(mix[0]);
    WaitForReceived(gdl, gdl.ReceivedDatagrams() + 1, 2000);
    const uint64_t receivedBefore = gdl.ReceivedDatagrams();

    std::atomic<bool> done{false};
    std::thread sender([&] {
        const auto start = SteadyClock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        size_t next = 0;
        for (auto now = start; now < end; now = SteadyClock::now()) {
            const double due =
                std::chrono::duration<double>(now - start).count() * kMessagesPerSecond;
            while (double(f.sent + f.sendFailures) < due) {
                if (unit.Send(mix[next++ % mix.size()]))
                    ++f.sent;
                else
                    ++f.sendFailures;
            }
            std::this_thread::sleep_until(now + std::chrono::milliseconds(1));
        }
        done = true;
    });
    // A command's ten attempts, 100 ms apart, written from a thread of their own as the sender
    // thread writes them; the unit's end stamps each copy.
    std::thread command([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        unsigned char frame[12] = {0x02, 0x08, 0x03, 0xBD, 0x01, 0x01,
                                   0x01, 0x01, 0x03, 0xB7, 0xC6, 0x00};
        for (int i = 0; i < 10; ++i) {
            gdl.SendUDPData(frame, int(sizeof frame));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::thread listener([&] {
        SteadyClock::time_point last{};
        unsigned char buffer[2048];
        int copies = 0;
        while (copies < 10 && !done) {
            pollfd p{unit.fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (::recv(unit.fd, buffer, sizeof buffer, 0) <= 0)
                continue;
            const auto now = SteadyClock::now();
            if (copies++ > 0)
                f.commandGaps.push_back(
                    std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
    });

    QElapsedTimer timer;
    timer.start();
    while (!done)
        app.processEvents(QEventLoop::AllEvents, 20);
    f.seconds = double(timer.elapsed()) / 1000;
    f.frames = frames.load();
    sender.join();
    command.join();
    listener.join();
    // What is still in the socket's buffer is not lost.
    const uint64_t target = receivedBefore + f.sent;
    WaitForReceived(gdl, target, 3000);
    f.received = gdl.ReceivedDatagrams() - receivedBefore;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            quick = true;
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    QGuiApplication app(count, args.data());
    qmlRegisterType<AttitudeGraphics>("AttitudeGraphics", 1, 0, "Attitude");
    FILE* quiet = std::fopen("/dev/null", "w");

    CGDL90 gdl(0);
    pGDL = &gdl;
    if (quiet)
        gdl.SetConsole(quiet);
    gdl.OpenPort();
    gdl.Start();
    benchReceiver = &gdl;
    RunLibraryBenchmarks(count, args.data());

    const double seconds = quick ? 5 : 60;
    const LoadFigures f = RunLoad(app, gdl, seconds);
    const uint64_t lost = f.sent > f.received ? f.sent - f.received : 0;
    std::printf("BENCH socket_receive_buffer %d bytes\n", gdl.ReceiveBufferBytes());
    std::printf("BENCH socket_load_seconds %.1f s\n", f.seconds);
    std::printf("BENCH socket_datagrams_sent %llu datagrams\n", (unsigned long long)f.sent);
    std::printf("BENCH socket_send_rate %.0f datagrams/s\n", double(f.sent) / f.seconds);
    std::printf("BENCH socket_datagrams_lost %llu datagrams\n", (unsigned long long)lost);
    std::printf("BENCH socket_loss %.4f %%\n", f.sent ? 100.0 * double(lost) / double(f.sent) : 0);
    std::printf("BENCH socket_pool_dropped_frames %u frames\n", gdl.droppedFrames.load());
    std::printf("BENCH socket_pool_waits %u frames\n", gdl.poolWaits.load());
    std::printf("BENCH socket_attitude_frames_per_second %.1f fps\n", f.frames / f.seconds);
    if (!f.commandGaps.empty()) {
        std::printf("BENCH command_copy_gap_min %.1f ms\n",
                    *std::min_element(f.commandGaps.begin(), f.commandGaps.end()));
        std::printf("BENCH command_copy_gap_max %.1f ms\n",
                    *std::max_element(f.commandGaps.begin(), f.commandGaps.end()));
    }
    pGDL = nullptr;
    return 0;
}
