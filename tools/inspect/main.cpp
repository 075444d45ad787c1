// gdl90-inspect: decodes a recorded or live GDL90 stream with the receiver's own de-framer and
// decoders and writes what they made of it as JSON lines on standard output.
#include "fisbevents.h"
#include "logmodes.h"
#include "nexradpng.h"
#include "overlayevents.h"
#include "fisb/nexrad.h"
#include "standardoutput.h"
#include "statejson.h"
#include "vextral_version.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QFile>
#include <QTimer>
#include <QUdpSocket>
#include <QtDebug>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char kUsage[] =
    "Usage: gdl90-inspect (--hex FILE|- | --listen [PORT] [--record DIR] |\n"
    "                      --log FILE [--paced] | --track FILE) [--seconds N] [--events]\n"
    "                     [--dump-state] [--nexrad-png FILE]\n"
    "Decodes a GDL90 stream with the receiver's own de-framer and decoders, exactly as the\n"
    "application does, and writes JSON lines to standard output.\n"
    "\n"
    "Input, one of:\n"
    "  --hex FILE       datagrams from FILE, one per line as hexadecimal digits (spaces\n"
    "                   allowed; blank lines and lines starting with # are skipped; a\n"
    "                   line of more than 262144 characters is skipped with a warning);\n"
    "                   - reads standard input\n"
    "  --listen [PORT]  datagrams arriving on UDP port PORT on every local address\n"
    "                   (default 43211; 0 picks a free port, which is named on stderr)\n"
    "  --log FILE       a log of the stream (records of delay, length and datagram, as\n"
    "                   --record writes them), played through the receiver's replay loop\n"
    "                   as fast as possible, the receiver's clock following the log\n"
    "  --track FILE     prints the ownship track of a log instead of decoding it:\n"
    "                   {\"type\":\"point\",\"latitude\":..,\"longitude\":..,\"altitude\":..}\n"
    "                   per position (degrees, feet), then {\"type\":\"track\",\"points\":N,\n"
    "                   \"minLatitude\":..,\"minLongitude\":..,\"maxLatitude\":..,\n"
    "                   \"maxLongitude\":..} (the bounds null without points)\n"
    "\n"
    "Options:\n"
    "  --seconds N      with --listen: stop after N seconds (default: until interrupted)\n"
    "  --record DIR     with --listen: also write every datagram heard into numbered\n"
    "                   logs DIR/plovex1.log to plovex40.log (a new one every 8 MiB; when\n"
    "                   all forty exist, the oldest is overwritten); the folder is made if\n"
    "                   missing and each log's name is written to stderr\n"
    "  --paced          with --log: play the log at its recorded pacing (waits capped at\n"
    "                   5 s) instead of as fast as possible\n"
    "  --events         one line per decoded message: its ID and the values it changed\n"
    "  --dump-state     the receiver's state after every datagram instead of once at the end\n"
    "  --nexrad-png FILE  at the end, the decoded NEXRAD picture (regional over CONUS) as a\n"
    "                   PNG map of whole degrees with the intensity colours and a legend\n"
    "  -h, --help       show this text\n"
    "  --version        print the program's name and version\n"
    "\n"
    "Output: {\"type\":\"message\",...} lines for --events and {\"type\":\"state\",...} lines\n"
    "holding the counters, the AHRS values, the unit status, the AHRS status, the five\n"
    "special-use airspace tables, \"ownship\" and \"targets\", each under the name of the\n"
    "receiver member that holds it. With --events, every FIS-B product handed to a decoder\n"
    "also gives {\"type\":\"product\",\"productId\":N,\"length\":L,\"hours\":H,\"minutes\":M}\n"
    "and every text report {\"type\":\"text\",\"operation\":...,\"identifier\":...,\"text\":...},\n"
    "printed before the line of the message that carried them, and every overlay callback\n"
    "{\"type\":\"overlay\",\"call\":\"BeginTFRData\",...} with its arguments under their names.\n"
    "The state also holds \"regionalNexrad\" and \"conusNexrad\" (block number to the decoded\n"
    "block, \"bins\" one digit a bin), their update counters and last block times, and\n"
    "\"overlayTexts\"; both NEXRAD queues are decoded before a state is printed.\n"
    "Angles: positions, lead points and tracks of the ownship and the targets are in degrees\n"
    "(the receiver keeps them in radians); the AHRS values are in degrees as the unit sends\n"
    "them. Diagnostics go to standard error.\n"
    "With --hex, the update step of the application's update thread (the \"alive\" and\n"
    "\"fisbActive\" flags, dead reckoning and ageing of the targets) runs after every datagram\n"
    "and once more at the end, on the clock that stamps the decoded messages, so each state\n"
    "line shows what the application would hold at that moment.\n";

// The longest --seconds whose milliseconds still fit the stop timer's int.
constexpr int kMaxSeconds = 2147483;

struct Options {
    QString hexFile;
    bool listen = false;
    quint16 port = kGDL90Port;
    double seconds = 0;
    bool events = false;
    bool dumpState = false;
    QString recordDir;
    QString logFile;
    bool paced = false;
    QString trackFile;
    QString nexradPng;
};

[[noreturn]] void UsageError(const QString& text) {
    std::fprintf(stderr, "gdl90-inspect: %s\nTry --help.\n", qPrintable(text));
    std::exit(2);
}

bool ParsePort(const QString& text, quint16* port) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

Options ParseArguments(const QStringList& args) {
    Options o;
    bool haveHex = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::exit(PrintVersion("gdl90-inspect"));
        } else if (a == "--hex") {
            if (i + 1 >= args.size())
                UsageError("--hex needs a file name or -");
            o.hexFile = args[++i];
            haveHex = true;
        } else if (a == "--listen") {
            o.listen = true;
            if (i + 1 < args.size() && !args[i + 1].startsWith("-")) {
                if (!ParsePort(args[i + 1], &o.port))
                    UsageError(QString("invalid port '%1'").arg(args[i + 1]));
                ++i;
            }
        } else if (a.startsWith("--listen=")) {
            o.listen = true;
            if (!ParsePort(a.mid(9), &o.port))
                UsageError(QString("invalid port '%1'").arg(a.mid(9)));
        } else if (a == "--seconds") {
            bool ok = false;
            o.seconds = i + 1 < args.size() ? args[++i].toDouble(&ok) : 0;
            // The stop timer counts int milliseconds; "nan", "inf" and longer runs would give it
            // a negative interval, and the tool would never stop.
            if (!ok || !(o.seconds > 0 && o.seconds <= kMaxSeconds))
                UsageError(
                    QString("--seconds needs a number above 0 and at most %1").arg(kMaxSeconds));
        } else if (a == "--record" || a == "--log" || a == "--track") {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                UsageError(a + (a == "--record" ? " needs a folder" : " needs a file name"));
            QString& target = a == "--record" ? o.recordDir
                              : a == "--log"  ? o.logFile
                                              : o.trackFile;
            target = args[++i];
        } else if (a == "--paced") {
            o.paced = true;
        } else if (a == "--events") {
            o.events = true;
        } else if (a == "--dump-state") {
            o.dumpState = true;
        } else if (a == "--nexrad-png") {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                UsageError("--nexrad-png needs a file name");
            o.nexradPng = args[++i];
        } else {
            UsageError(QString("unknown argument '%1'").arg(a));
        }
    }
    if (int(haveHex) + int(o.listen) + int(!o.logFile.isEmpty()) + int(!o.trackFile.isEmpty()) != 1)
        UsageError("give exactly one of --hex, --listen, --log and --track");
    if (!o.recordDir.isEmpty() && !o.listen)
        UsageError("--record goes with --listen");
    if (o.paced && o.logFile.isEmpty())
        UsageError("--paced goes with --log");
    return o;
}

// Standard output that fails ends a --listen run at once; the exit check then gives status 1.
void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        QCoreApplication::quit();
}

// Feeds datagrams to the receiver and decodes what they complete right away, the way the
// processing thread would, so that every line follows from the datagrams before it.
class Inspector {
public:
    explicit Inspector(const Options& o) : options(o) {
        gdl.SetConsole(stderr);
        // A datagram may hold more frames than the pool has buffers: they are decoded as the
        // pool fills, on this thread, in their order.
        gdl.SetPoolFullHandler([this] { DecodeQueued(); });
        if (options.events)
            ShowFisbEvents();
    }

    // With updateAfter the update step follows the datagram, before any state line: the hex
    // input has no update thread beside it.
    void Datagram(const QByteArray& bytes, bool updateAfter = false) {
        gdl.ParseBuffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                        bytes.size());
        DecodeQueued();
        if (updateAfter)
            UpdateStep();
        if (options.dumpState)
            PrintState();
    }

    // Decodes the queued messages, with an event line each when asked for.
    void DecodeQueued() {
        while (gdl.HasMessage()) {
            gdl.GetMessage(msg);
            if (msg.length <= 0)
                continue;
            if (!options.events) {
                gdl.DecodeMessage(msg);
                continue;
            }
            const int id = msg.data[0];
            const int length = msg.length;
            const inspect::ReceiverSnapshot before = inspect::TakeSnapshot(gdl);
            gdl.DecodeMessage(msg);
            PrintLine(inspect::EventLine(id, length, before, inspect::TakeSnapshot(gdl)));
        }
    }

    // Decodes what both NEXRAD queues hold first, as their threads would have by then.
    void PrintState() {
        inspect::DrainNEXRAD(gdl, false);
        inspect::DrainNEXRAD(gdl, true);
        inspect::ReceiverSnapshot s = inspect::TakeSnapshot(gdl);
        s.pictures = inspect::PictureFields(gdl);
        PrintLine(inspect::StateLine(s));
    }

    // One pass of a NEXRAD decode loop as its thread runs it every poll interval: the queued
    // blocks, or one idle poll (and every ageing period an ageing pass).
    void NexradPoll(bool conus) {
        unsigned& idle = conus ? conusIdlePolls : regionalIdlePolls;
        bool polled = false;
        while (!polled)
            gdl.NEXRADLoopStep(conus, idle, [&](unsigned long) { return polled = true; });
    }

    // At the end: the picture, when asked for. False when it could not be written.
    bool WritePicture() {
        if (options.nexradPng.isEmpty())
            return true;
        QString error;
        if (!inspect::WriteNEXRADPng(gdl, options.nexradPng, &error)) {
            std::fprintf(stderr, "gdl90-inspect: %s\n", qPrintable(error));
            return false;
        }
        return true;
    }

    // What the update thread does every 150 ms: liveness, dead reckoning and ageing.
    void UpdateStep() {
        // The NEXRAD threads keep up with the input: a recording never piles up in the queues.
        inspect::DrainNEXRAD(gdl, false);
        inspect::DrainNEXRAD(gdl, true);
        const TimeMs now = gdl.Now();
        gdl.UpdateLinkFlags(now);
        gdl.UpdateTargetsStep(now);
    }

    inspect::TextLinePrinter textLines;
    inspect::InspectReceiver gdl{&textLines, 0};

private:
    // Product and text lines, printed as the decoders meet them.
    void ShowFisbEvents() {
        gdl.SetProductObserver([](unsigned id, unsigned length, unsigned hours, unsigned minutes) {
            PrintLine(inspect::ProductLine(id, length, hours, minutes));
        });
        textLines.print = PrintLine;
        gdl.overlayLines = PrintLine;
    }

    unsigned regionalIdlePolls = 0, conusIdlePolls = 0;

    const Options& options;
    GDL90Message msg; // one buffer for every message, as in the decode loop
};

// The longest --hex line read: a full-size datagram (65,507 bytes) written with spaces takes
// 196,521 characters.
constexpr qint64 kMaxHexLine = 262144;

// Reads one line, without its newline, into *line. False when the line is longer than
// kMaxHexLine: its rest is then read and thrown away, so that a file without newlines costs no
// more memory than one line.
bool ReadHexLine(QIODevice& file, QByteArray* line) {
    *line = file.readLine(kMaxHexLine + 2);
    if (line->endsWith('\n')) {
        line->chop(1);
        return true;
    }
    if (line->size() <= kMaxHexLine)
        return true; // the last line, without a newline
    char chunk[65536];
    for (;;) {
        const qint64 got = file.readLine(chunk, sizeof chunk);
        if (got <= 0 || chunk[got - 1] == '\n')
            break;
    }
    line->clear();
    return false;
}

bool HexLine(const QByteArray& line, QByteArray* out) {
    QByteArray digits;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return false;
    *out = QByteArray::fromHex(digits);
    return true;
}

int RunHex(const Options& o) {
    if (o.hexFile != "-" && !inspect::CheckInputFile(o.hexFile))
        return 1;
    QFile file;
    const bool opened = o.hexFile == "-"
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(o.hexFile), file.open(QIODevice::ReadOnly));
    if (!opened) {
        std::fprintf(stderr, "gdl90-inspect: cannot read %s: %s\n", qPrintable(o.hexFile),
                     qPrintable(file.errorString()));
        return 1;
    }
    Inspector inspector(o);
    int lineNumber = 0;
    QByteArray line;
    while (!file.atEnd()) {
        ++lineNumber;
        if (!ReadHexLine(file, &line)) {
            qWarning("line %d: longer than %lld characters; skipped", lineNumber, kMaxHexLine);
            continue;
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        QByteArray datagram;
        if (!HexLine(trimmed, &datagram)) {
            qWarning("line %d: not an even number of hexadecimal digits; skipped", lineNumber);
            continue;
        }
        inspector.Datagram(datagram, true);
    }
    if (!o.dumpState) {
        inspector.UpdateStep();
        inspector.PrintState();
    }
    return inspector.WritePicture() ? 0 : 1;
}

volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnSignal(int) {
    interrupted = 1;
}

int RunLog(const Options& o) {
    Inspector inspector(o);
    bool damaged = false;
    const int result = inspect::ReplayLog(
        inspector.gdl, o.logFile, o.paced, [&](const QByteArray& d) { inspector.Datagram(d); },
        [&] { inspector.UpdateStep(); }, &damaged);
    if (result != 0)
        return result;
    if (!o.dumpState)
        inspector.PrintState();
    return inspector.WritePicture() && !damaged ? 0 : 1;
}

int RunListen(const Options& o) {
    Inspector inspector(o);
    if (!o.recordDir.isEmpty() && !inspect::StartRecording(inspector.gdl, o.recordDir))
        return 1;
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::Any, o.port)) {
        std::fprintf(stderr, "gdl90-inspect: cannot listen on UDP port %u: %s\n", unsigned(o.port),
                     qPrintable(socket.errorString()));
        return 1;
    }
    std::fprintf(stderr, "gdl90-inspect: listening on UDP port %u\n", unsigned(socket.localPort()));
    std::fflush(stderr);

    // A recording that cannot go on (disk full, an I/O error, no log to roll over into) ends
    // the run with its reason.
    int exitCode = 0;
    const auto checkRecording = [&] {
        if (o.recordDir.isEmpty() || exitCode != 0)
            return;
        const std::string error = inspector.gdl.LogError();
        if (error.empty())
            return;
        std::fprintf(stderr, "gdl90-inspect: %s\n", error.c_str());
        exitCode = 1;
        QCoreApplication::quit();
    };
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        QByteArray buffer;
        QHostAddress sender;
        quint16 senderPort = 0;
        while (exitCode == 0 && socket.hasPendingDatagrams()) {
            buffer.resize(int(qMax<qint64>(socket.pendingDatagramSize(), 0)));
            const qint64 got =
                socket.readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
            if (got < 0)
                break;
            buffer.resize(int(got));
            // The application's sender rule: one unit at a time.
            if (!inspector.gdl.AcceptDatagramFrom(
                    sender, senderPort, reinterpret_cast<const unsigned char*>(buffer.constData()),
                    buffer.size(), inspector.gdl.Now()))
                continue;
            if (!o.recordDir.isEmpty()) {
                inspector.gdl.LogData(reinterpret_cast<const unsigned char*>(buffer.constData()),
                                      buffer.size());
                checkRecording();
            }
            inspector.Datagram(buffer);
        }
    });
    QTimer update;
    QObject::connect(&update, &QTimer::timeout, [&] { inspector.UpdateStep(); });
    update.start(150);
    QTimer regionalNexrad, conusNexrad;
    QObject::connect(&regionalNexrad, &QTimer::timeout, [&] { inspector.NexradPoll(false); });
    QObject::connect(&conusNexrad, &QTimer::timeout, [&] { inspector.NexradPoll(true); });
    regionalNexrad.start(int(nexrad::kRegional.pollMs));
    conusNexrad.start(int(nexrad::kConus.pollMs));

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (interrupted)
            QCoreApplication::quit();
    });
    watch.start(50);
    if (o.seconds > 0)
        QTimer::singleShot(int(o.seconds * 1000), [] { QCoreApplication::quit(); });

    // A recording reaches the disk at least once a second.
    QTimer flush;
    QObject::connect(&flush, &QTimer::timeout, [&] {
        inspector.gdl.FlushLogs();
        checkRecording();
    });
    flush.start(1000);

    QCoreApplication::exec();
    inspector.gdl.FlushLogs();
    checkRecording();
    if (exitCode != 0)
        return exitCode;
    if (!o.dumpState)
        inspector.PrintState();
    return inspector.WritePicture() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    vextral::CheckStandardOutputAtExit("gdl90-inspect");
    // The picture's labels need fonts, which come with a GUI application; it draws off screen.
    bool picture = false;
    for (int i = 1; i < argc; ++i)
        picture = picture || std::strcmp(argv[i], "--nexrad-png") == 0;
    if (picture && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(picture ? new QGuiApplication(argc, argv)
                                                  : new QCoreApplication(argc, argv));
    const Options options = ParseArguments(QCoreApplication::arguments());
    if (!options.trackFile.isEmpty())
        return inspect::PrintTrack(options.trackFile);
    if (!options.logFile.isEmpty())
        return RunLog(options);
    return options.listen ? RunListen(options) : RunHex(options);
}
