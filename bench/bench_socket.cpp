// The receiver's socket under load. A driver process (this program run with --drive) plays the
// unit over loopback: it sends the stream mix at a fixed rate and answers each command it
// receives with an AHRS status message that acknowledges it, as the unit does. Four figures:
//   - a burst of 200 datagrams taken off the socket (the library's benchmark);
//   - the CPU each datagram costs at 10,000 a second, with no window: the whole process and the
//     socket thread alone, with the same time spent idle taken off;
//   - the floor under the last: the same system calls alone, what the system itself costs;
//   - a flood (140,000 datagrams a second for 60 s; --short: 5 s) while an attitude item
//     repaints in a window: datagrams lost against what the driver sent, and ten commands
//     given meanwhile, each waited for until the decoded status message acknowledges it.
// Run under a display (xvfb-run -a build/bin/bench_socket [--short] [--rate N] [--seconds S]).
#include "attitudegraphics.h"
#include "benchmain.h"
#include "cobs.h"
#include "gdl90base.h"
#include "gdl90frame.h"
#include "globals.h"
#include "socketthread.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Where the AHRS status message stands in the mix; the driver puts its acknowledgement there.
constexpr size_t kStatusSlot = 13;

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

Bytes StatusFrame(uint8_t ack) {
    return sim::frameMessage(Bytes{gdl90::AHRSStatus, 7, ack, 1, 2, 1, 0});
}

// A command frame as the command channel makes it (a save of the unit's settings).
QByteArray CommandFrame(uint8_t sequence) {
    const int32_t zero = 0;
    unsigned char frame[kCommandFrameBufferSize];
    const std::size_t length = FrameCommand(kCmdSaveEEPROM, sequence, &zero, 1, frame);
    return QByteArray(reinterpret_cast<const char*>(frame), int(length));
}

// A plain UDP socket on 127.0.0.1 playing the unit.
struct UnitSocket {
    int fd = -1;
    sockaddr_in host{};
    explicit UnitSocket(quint16 hostPort) {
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
    UnitSocket(const UnitSocket&) = delete;
    UnitSocket& operator=(const UnitSocket&) = delete;
    bool Send(const Bytes& d) const {
        return ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&host),
                        sizeof host) == ssize_t(d.size());
    }
};

// The driver (--drive PORT RATE SECONDS): the mix at RATE datagrams a second, paced every
// millisecond, for SECONDS; each command received is answered at once with a status message
// acknowledging it, and the later status messages of the mix carry the same acknowledgement.
// Prints "DRIVER sent N failed N commands N seconds S" on standard output at the end.
int Drive(quint16 port, double rate, double seconds) {
    UnitSocket unit(port);
    const std::vector<Bytes> mix = StreamMix();
    std::array<Bytes, 256> statuses;
    for (int i = 0; i < 256; ++i)
        statuses[size_t(i)] = StatusFrame(uint8_t(i));
    uint8_t ack = 42;
    uint64_t sent = 0, failed = 0, commands = 0;
    auto send = [&](const Bytes& d) { unit.Send(d) ? ++sent : ++failed; };
    const auto start = SteadyClock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    size_t next = 0;
    unsigned char buffer[2048];
    for (auto now = start; now < end; now = SteadyClock::now()) {
        const double due = std::chrono::duration<double>(now - start).count() * rate;
        while (double(sent + failed) < due) {
            const size_t slot = next++ % mix.size();
            send(slot == kStatusSlot ? statuses[ack] : mix[slot]);
        }
        for (;;) {
            const ssize_t got = ::recv(unit.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                break;
            const int sequence = CommandFrameSequence(buffer, size_t(got));
            if (sequence < 0)
                continue;
            ++commands;
            ack = uint8_t(sequence);
            send(statuses[ack]);
        }
        std::this_thread::sleep_until(now + std::chrono::milliseconds(1));
    }
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::printf("DRIVER sent %llu failed %llu commands %llu seconds %.3f\n",
                (unsigned long long)sent, (unsigned long long)failed,
                (unsigned long long)commands, elapsed);
    return 0;
}

// Waits until a reader has taken `target` datagrams, as `received` counts them, or `timeoutMs`
// passed.
template <typename Count> bool WaitForReceived(Count received, uint64_t target, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (received() < target) {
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
        if (!WaitForReceived([&gdl] { return gdl.ReceivedDatagrams(); }, before + 200, 2000)) {
            state.SkipWithError("datagrams lost in a burst");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}
BENCHMARK(BM_SocketThreadBurst)->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The thread of this process with the given name (its QThread's object name), or -1.
int ThreadNamed(const char* name) {
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tasks) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tid.toInt();
    }
    return -1;
}

// The time a thread of this process has run, from the scheduler's account (nanoseconds).
double ThreadCpuSeconds(int tid) {
    QFile schedstat(QString("/proc/self/task/%1/schedstat").arg(tid));
    if (tid < 0 || !schedstat.open(QIODevice::ReadOnly))
        return 0;
    return schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
}

// The system's count of datagrams dropped for want of receive buffer (all UDP sockets).
long long UdpReceiveBufferErrors() {
    FILE* f = std::fopen("/proc/net/snmp", "r");
    if (!f)
        return -1;
    char line[1024];
    long long value = -1;
    bool header = true;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "Udp: ", 5) != 0)
            continue;
        if (header) {
            header = false;
            continue;
        }
        long long fields[5] = {};
        if (std::sscanf(line + 5, "%lld %lld %lld %lld %lld", &fields[0], &fields[1], &fields[2],
                        &fields[3], &fields[4]) == 5)
            value = fields[4];
        break;
    }
    std::fclose(f);
    return value;
}

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct DriverRun {
    uint64_t sent = 0, failed = 0, commands = 0, received = 0;
    // The run as this side saw it, and the driver's own sending time.
    double seconds = 0, sendingSeconds = 0;
    bool ok = false;
};

// Runs the driver at `rate` for `seconds` against `port`, whose reader counts what it took with
// `received`, running this thread's event loop meanwhile; `during` runs on its own thread while
// the driver sends.
template <typename Count, typename F>
DriverRun RunDriverAt(quint16 port, Count received, double rate, double seconds, F during) {
    DriverRun r;
    const uint64_t before = received();
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QCoreApplication::applicationFilePath(),
                 {"--drive", QString::number(port), QString::number(rate),
                  QString::number(seconds)});
    if (!driver.waitForStarted(5000))
        return r;
    QElapsedTimer timer;
    timer.start();
    std::thread side(during);
    if (driver.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&driver, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                         &loop, &QEventLoop::quit);
        loop.exec();
    }
    r.seconds = double(timer.elapsed()) / 1000;
    side.join();
    const QByteArray out = driver.readAllStandardOutput();
    unsigned long long sent = 0, failed = 0, commands = 0;
    r.ok = std::sscanf(out.constData(), "DRIVER sent %llu failed %llu commands %llu seconds %lf",
                       &sent, &failed, &commands, &r.sendingSeconds) == 4;
    r.sent = sent;
    r.failed = failed;
    r.commands = commands;
    // What is still in the socket's buffer is not lost.
    WaitForReceived(received, before + r.sent, 3000);
    r.received = received() - before;
    return r;
}

// The same against the receiver.
template <typename F>
DriverRun RunDriver(CGDL90& gdl, double rate, double seconds, F during) {
    return RunDriverAt(
        gdl.BoundPort(), [&gdl] { return gdl.ReceivedDatagrams(); }, rate, seconds, during);
}

void Print(const char* name, double value, const char* unit) {
    std::printf("BENCH %s %.10g %s\n", name, value, unit);
}

// CPU per datagram at 10,000 a second, no window.
void CpuPerDatagram(CGDL90& gdl, int socketTid, double seconds) {
    const double rate = 10000;
    // The same time spent idle first: what the receiver's loops cost without datagrams.
    double cpu0 = ProcessCpuSeconds(), socket0 = ThreadCpuSeconds(socketTid);
    QElapsedTimer idle;
    idle.start();
    {
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double idleSeconds = double(idle.elapsed()) / 1000;
    const double idleCpu = (ProcessCpuSeconds() - cpu0) / idleSeconds;
    const double idleSocket = (ThreadCpuSeconds(socketTid) - socket0) / idleSeconds;

    cpu0 = ProcessCpuSeconds();
    socket0 = ThreadCpuSeconds(socketTid);
    const double load = LoadAverage();
    const DriverRun r = RunDriver(gdl, rate, seconds, [] {});
    const double cpu = ProcessCpuSeconds() - cpu0 - idleCpu * r.seconds;
    const double socket = ThreadCpuSeconds(socketTid) - socket0 - idleSocket * r.seconds;
    const double n = double(std::max<uint64_t>(r.received, 1));
    Print("socket_10k_datagrams", double(r.received), "datagrams");
    Print("socket_10k_cpu_per_datagram", cpu / n * 1e6, "us");
    Print("socket_10k_socket_thread_cpu_per_datagram", socket / n * 1e6, "us");
    Print("socket_10k_load_average", load, "load");
}

// The floor under the socket thread's figure: the same system calls and nothing else, on a
// socket of its own bound as the receiver's is, fed by the same driver at 10,000 a second. A
// thread waits in poll, reads batches with recvmmsg until one comes back short, rests as the
// socket thread does, and counts; nothing is de-framed or queued.
void BareReaderCpuPerDatagram(double seconds) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int off = 0, buffer = 8 << 20;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    socklen_t length = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::fprintf(stderr, "bench_socket: no socket for the bare reader\n");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    constexpr int kBatch = DatagramSocket::kBatch;
    std::vector<unsigned char> space(size_t(kBatch) * DatagramSocket::kSlotBytes);
    std::vector<sockaddr_storage> senders(kBatch);
    std::vector<iovec> vectors(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        vectors[size_t(i)] = {space.data() + size_t(i) * DatagramSocket::kSlotBytes,
                              size_t(DatagramSocket::kSlotBytes)};
        messages[size_t(i)] = {};
        messages[size_t(i)].msg_hdr.msg_name = &senders[size_t(i)];
        messages[size_t(i)].msg_hdr.msg_iov = &vectors[size_t(i)];
        messages[size_t(i)].msg_hdr.msg_iovlen = 1;
    }
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::atomic<double> cpu{0};
    std::thread reader([&] {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        while (!stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            for (;;) {
                for (auto& m : messages)
                    m.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
                const int n = ::recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (n <= 0)
                    break;
                received += uint64_t(n);
                if (n < kBatch)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(DatagramSocket::kRestMs));
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        cpu = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
    });
    // Its idle cost (a poll every 50 ms) is too small to take off.
    const DriverRun r = RunDriverAt(
        ntohs(local.sin6_port), [&] { return received.load(); }, 10000, seconds, [] {});
    stop = true;
    reader.join();
    ::close(fd);
    const double n = double(std::max<uint64_t>(r.received, 1));
    Print("socket_10k_bare_reader_datagrams", double(r.received), "datagrams");
    Print("socket_10k_bare_reader_cpu_per_datagram", cpu.load() / n * 1e6, "us");
}

struct CommandFigures {
    int given = 0, acknowledged = 0;
    double maxLatencyMs = 0;
};

// The flood with the attitude item repainting in a window, and commands given meanwhile.
void Flood(CGDL90& gdl, double rate, double seconds) {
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

    CommandFigures c;
    const long long dropped0 = UdpReceiveBufferErrors();
    const uint32_t poolDropped0 = gdl.droppedFrames.load();
    const uint32_t poolWaits0 = gdl.poolWaits.load();
    const double load0 = LoadAverage();
    // Ten commands spread over the flood, each given from a thread of its own as the command
    // channel does, and waited for until the decoded status message carries its sequence.
    const DriverRun r = RunDriver(gdl, rate, seconds, [&] {
        const auto start = SteadyClock::now();
        const auto spacing = std::chrono::duration<double>(seconds * 0.8 / 10);
        QElapsedTimer wait;
        wait.start();
        while (!gdl.peerKnown && wait.elapsed() < 3000)
            QThread::msleep(1);
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(300) + spacing * i);
            const uint8_t sequence = uint8_t(100 + i);
            QByteArray frame = CommandFrame(sequence);
            QElapsedTimer latency;
            latency.start();
            gdl.SendUDPData(reinterpret_cast<unsigned char*>(frame.data()), frame.size());
            ++c.given;
            while (gdl.ackSequence.load() != sequence && latency.elapsed() < 2000)
                QThread::usleep(500);
            if (gdl.ackSequence.load() == sequence) {
                ++c.acknowledged;
                c.maxLatencyMs = std::max(c.maxLatencyMs, double(latency.nsecsElapsed()) / 1e6);
            }
        }
    });
    const double load1 = LoadAverage();
    const long long dropped1 = UdpReceiveBufferErrors();
    const uint64_t lost = r.sent > r.received ? r.sent - r.received : 0;
    Print("socket_flood_seconds", r.seconds, "s");
    Print("socket_flood_datagrams_sent", double(r.sent), "datagrams");
    Print("socket_flood_send_failures", double(r.failed), "datagrams");
    Print("socket_flood_send_rate", r.sendingSeconds > 0 ? double(r.sent) / r.sendingSeconds : 0,
          "datagrams/s");
    Print("socket_flood_datagrams_lost", double(lost), "datagrams");
    Print("socket_flood_loss", r.sent ? 100.0 * double(lost) / double(r.sent) : 0, "%");
    if (dropped0 >= 0 && dropped1 >= 0)
        Print("socket_flood_system_receive_buffer_drops", double(dropped1 - dropped0),
              "datagrams");
    Print("socket_flood_pool_dropped_frames", gdl.droppedFrames.load() - poolDropped0, "frames");
    Print("socket_flood_pool_waits", gdl.poolWaits.load() - poolWaits0, "frames");
    Print("socket_flood_queue_high_water", gdl.counters.queueHighWater.load(), "messages");
    Print("socket_flood_attitude_frames_per_second", frames.load() / r.seconds, "fps");
    Print("socket_flood_commands_given", c.given, "commands");
    Print("socket_flood_commands_received_by_unit", double(r.commands), "commands");
    Print("socket_flood_commands_acknowledged", c.acknowledged, "commands");
    Print("socket_flood_command_ack_latency_max", c.maxLatencyMs, "ms");
    Print("socket_flood_load_average_start", load0, "load");
    Print("socket_flood_load_average_end", load1, "load");
    if (!r.ok)
        std::fprintf(stderr, "bench_socket: the driver gave no figures\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--drive") == 0)
        return Drive(quint16(std::atoi(argv[2])), std::atof(argv[3]), std::atof(argv[4]));
    bool quick = false;
    double rate = 140000, seconds = 60;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    if (quick)
        seconds = 5;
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

    const int socketTid = ThreadNamed("socket");
    if (socketTid < 0)
        std::fprintf(stderr, "bench_socket: no socket thread found\n");
    std::printf("BENCH socket_receive_buffer %d bytes\n", gdl.ReceiveBufferBytes());
    CpuPerDatagram(gdl, socketTid, quick ? 3 : 10);
    BareReaderCpuPerDatagram(quick ? 3 : 10);
    Flood(gdl, rate, seconds);
    pGDL = nullptr;
    return 0;
}
