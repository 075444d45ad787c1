// vextral-sim: a simulated receiver unit that streams GDL90 over UDP to a host, with optional
// fault injection, and carries out and acknowledges the commands that come back.
#include "flightpaths.h"
#include "scenario.h"
#include "simunit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtDebug>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

namespace {

constexpr int kBadUsage = 2;
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

[[noreturn]] void failUsage(const QString& message) {
    std::fprintf(stderr, "vextral-sim: %s\n", qPrintable(message));
    std::exit(kBadUsage);
}

double parseNumber(const QCommandLineParser& parser, const QString& name, double min, double max,
                   bool minIncluded) {
    bool ok = false;
    const QString text = parser.value(name);
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value > max || value < min ||
        (!minIncluded && value == min))
        failUsage(
            QStringLiteral("invalid value '%1' for --%2: expected a number %3 %4 to %5")
                .arg(text, name, minIncluded ? QStringLiteral("from") : QStringLiteral("above"))
                .arg(min)
                .arg(max));
    return value;
}

long long parseInteger(const QCommandLineParser& parser, const QString& name, long long min,
                       long long max) {
    bool ok = false;
    const QString text = parser.value(name);
    const long long value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        failUsage(
            QStringLiteral("invalid value '%1' for --%2: expected a whole number from %3 to %4")
                .arg(text, name)
                .arg(min)
                .arg(max));
    return value;
}

quint16 parsePort(const QCommandLineParser& parser, const QString& name, int min) {
    bool ok = false;
    const QString text = parser.value(name);
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > 65535)
        failUsage(QStringLiteral("invalid value '%1' for --%2: expected a port from %3 to 65535")
                      .arg(text, name)
                      .arg(min));
    return static_cast<quint16>(value);
}

QHostAddress resolveHost(const QString& name) {
    QHostAddress address;
    if (address.setAddress(name))
        return address;
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    }
    if (!info.addresses().isEmpty())
        return info.addresses().first();
    failUsage(QStringLiteral("invalid value '%1' for --host: not an address or a known host name")
                  .arg(name));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vextral-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Vextral receiver unit: sends GDL90 heartbeats, unit status, "
                       "attitude and pressure sentences and AHRS status over UDP (and, in the "
                       "traffic scenarios, an ownship report and traffic), decodes every datagram "
                       "sent back to it as a command frame, carries the command out, "
                       "acknowledges it and logs it."));
    parser.addHelpOption();
    const QString names = sim::scenarioNames().join(QStringLiteral(", "));
    parser.addOptions({
        {QStringLiteral("host"),
         QStringLiteral("Address or name of the host to send to (default 127.0.0.1)."),
         QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("UDP port of the host, 1-65535 (default 43211)."),
         QStringLiteral("PORT"), QStringLiteral("43211")},
        {QStringLiteral("local-port"),
         QStringLiteral("Local UDP port to send from and receive commands on, 0-65535; 0, the "
                        "default, picks a free port."),
         QStringLiteral("PORT"), QStringLiteral("0")},
        {QStringLiteral("rate"),
         QStringLiteral("Attitude sentences per second, above 0 up to 100; the other messages "
                        "stay at 1 per second (default 10)."),
         QStringLiteral("HZ"), QStringLiteral("10")},
        {QStringLiteral("scenario"),
         QStringLiteral("Scripted flight: %1. turn: steady 15 degree right turn with a slow "
                        "pitch oscillation; level: wings level, steady heading; no-attitude: "
                        "attitude sentences without values; traffic: the turn, plus an ownship "
                        "report (ID 10) once a second, starting near 47.45 N 122.31 W, and %2 "
                        "targets on straight tracks nearby "
                        "as GDL90 traffic reports (ID 20), each once a second; uat-traffic: the "
                        "same, the targets sent as UAT long reports (ID 31, with call signs) "
                        "alternating with basic reports (ID 30); fisb: the turn, plus a FIS-B "
                        "ground station's uplinks (ID 7), about four a second, with weather "
                        "texts, special-use airspace records and the graphical products, which "
                        "the traffic scenarios relay too. Default turn.")
             .arg(names)
             .arg(sim::simTargets().size()),
         QStringLiteral("NAME"), QStringLiteral("turn")},
        {QStringLiteral("duration"),
         QStringLiteral("Exit after this many seconds (above 0); runs until killed by default."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("drop"),
         QStringLiteral("Share of frames, 0 to 1, that are not sent at all (still counted by the "
                        "unit's message counter; default 0)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("split"),
         QStringLiteral("Cut every datagram in two at a pseudo-random position and send the pieces "
                        "as separate datagrams.")},
        {QStringLiteral("corrupt-crc"),
         QStringLiteral("Share of frames, 0 to 1, sent with a wrong CRC (default 0)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("seed"),
         QStringLiteral("Seed for the fault injection (0-4294967295); random by default."),
         QStringLiteral("N")},
        {QStringLiteral("ignore-every"),
         QStringLiteral("Ignore every N-th well-formed command frame (1-1000000): no effect, no "
                        "acknowledgement. Retries count as frames."),
         QStringLiteral("N")},
        {QStringLiteral("ack-delay"),
         QStringLiteral("Acknowledge accepted commands this many milliseconds late (0-60000, "
                        "default 0); the command takes effect at once, the AHRS status reports "
                        "its sequence number only when acknowledged."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("utc"),
         QStringLiteral("The unit's GPS time at start, as YYYY-MM-DDTHH:MM:SSZ; it runs on from "
                        "there. The system clock by default."),
         QStringLiteral("TIME")},
        {QStringLiteral("never-ack"),
         QStringLiteral("Accept no command: each is logged, none is carried out or "
                        "acknowledged.")},
    });
    if (!parser.parse(QCoreApplication::arguments()))
        failUsage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        failUsage(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    sim::SimConfig config;
    if (!sim::scenarioFromName(parser.value(QStringLiteral("scenario")), &config.scenario))
        failUsage(QStringLiteral("invalid value '%1' for --scenario: expected one of %2")
                      .arg(parser.value(QStringLiteral("scenario")), names));
    config.attitudeRateHz = parseNumber(parser, QStringLiteral("rate"), 0, 100, false);
    config.dropShare = parseNumber(parser, QStringLiteral("drop"), 0, 1, true);
    config.corruptCrcShare = parseNumber(parser, QStringLiteral("corrupt-crc"), 0, 1, true);
    config.split = parser.isSet(QStringLiteral("split"));
    if (parser.isSet(QStringLiteral("ignore-every")))
        config.ignoreEvery =
            static_cast<int>(parseInteger(parser, QStringLiteral("ignore-every"), 1, 1000000));
    config.ackDelayMs = parseInteger(parser, QStringLiteral("ack-delay"), 0, 60000);
    config.neverAck = parser.isSet(QStringLiteral("never-ack"));
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        config.seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok)
            failUsage(QStringLiteral("invalid value '%1' for --seed: expected 0 to 4294967295")
                          .arg(parser.value(QStringLiteral("seed"))));
    } else {
        config.seed = std::random_device{}();
    }
    qint64 durationMs = -1;
    if (parser.isSet(QStringLiteral("duration")))
        durationMs = static_cast<qint64>(
            std::llround(parseNumber(parser, QStringLiteral("duration"), 0, 1e9, false) * 1000));
    const quint16 port = parsePort(parser, QStringLiteral("port"), 1);
    const quint16 localPort = parsePort(parser, QStringLiteral("local-port"), 0);
    const QHostAddress host = resolveHost(parser.value(QStringLiteral("host")));

    QUdpSocket socket;
    const QHostAddress bindAddress = host.protocol() == QAbstractSocket::IPv6Protocol
                                         ? QHostAddress(QHostAddress::AnyIPv6)
                                         : QHostAddress(QHostAddress::AnyIPv4);
    if (!socket.bind(bindAddress, localPort)) {
        qCritical("cannot bind UDP port %u: %s", localPort, qPrintable(socket.errorString()));
        return 1;
    }

    sim::SimUnit unit(config);
    QElapsedTimer clock;
    if (parser.isSet(QStringLiteral("utc"))) {
        const QDateTime start =
            QDateTime::fromString(parser.value(QStringLiteral("utc")), Qt::ISODate).toUTC();
        if (!start.isValid() || !parser.value(QStringLiteral("utc")).endsWith('Z'))
            failUsage(QStringLiteral("invalid value '%1' for --utc: expected "
                                     "YYYY-MM-DDTHH:MM:SSZ")
                          .arg(parser.value(QStringLiteral("utc"))));
        unit.setUtcClock([start, &clock] { return start.addMSecs(clock.elapsed()); });
    }
    bool sendFailureLogged = false;
    unit.setDatagramSink([&](const QByteArray& datagram) {
        if (socket.writeDatagram(datagram, host, port) < 0 && !sendFailureLogged) {
            // Without a listener the host answers with port-unreachable; say so once.
            qWarning("send to %s:%u failed: %s", qPrintable(host.toString()), port,
                     qPrintable(socket.errorString()));
            sendFailureLogged = true;
        }
    });
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            if (d.isValid())
                unit.handleIncoming(d.data(), d.senderAddress(),
                                    static_cast<quint16>(d.senderPort()));
        }
    });

    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    qInfo("sending to %s:%u from port %u, scenario %s, attitude at %g Hz, seed %u",
          qPrintable(host.toString()), port, socket.localPort(),
          qPrintable(sim::scenarioName(config.scenario)), config.attitudeRateHz, config.seed);
    if (config.neverAck) {
        qInfo("commands: none is accepted");
    } else if (config.ignoreEvery > 0 || config.ackDelayMs > 0) {
        QStringList faults;
        if (config.ignoreEvery > 0)
            faults << QStringLiteral("one in every %1 ignored").arg(config.ignoreEvery);
        if (config.ackDelayMs > 0)
            faults << QStringLiteral("acknowledged %1 ms late").arg(config.ackDelayMs);
        qInfo("commands: %s", qPrintable(faults.join(QStringLiteral(", "))));
    }

    clock.start();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    // Fine enough for the fastest attitude rate; the unit keeps its own schedule. Worked out in
    // floating point: a tiny rate would overflow an int.
    timer.setInterval(static_cast<int>(std::min(10.0, 500 / config.attitudeRateHz)));
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (stopRequested) {
            app.quit();
            return;
        }
        const qint64 now = clock.elapsed();
        if (durationMs >= 0 && now >= durationMs) {
            unit.tick(durationMs);
            app.quit();
            return;
        }
        unit.tick(now);
    });
    unit.tick(0);
    timer.start();

    app.exec();
    const sim::SimStats& stats = unit.stats();
    qInfo("sent %llu messages in %llu datagrams; dropped %llu frames, corrupted %llu; commands "
          "accepted %llu, rejected %llu, ignored %llu",
          stats.messages, stats.datagrams, stats.droppedFrames, stats.corruptedFrames,
          stats.commandsAccepted, stats.commandsRejected, stats.commandsIgnored);
    return 0;
}
