// vextral-sim's live run: the simulated unit on its timer, its datagrams to the host, the
// commands that come back, the one restart on a new port, and the flash dump and counts at the end.
#include "liverun.h"

#include "scenario.h"
#include "simunit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtDebug>

#include <algorithm>

namespace sim {
namespace {

// What the unit is about to do, and the command faults it was asked for.
void logStart(const RunOptions& options, quint16 localPort) {
    const SimConfig& config = options.unit;
    qInfo("sending to %s:%u from port %u, scenario %s, attitude at %g Hz, seed %u",
          qPrintable(options.host.toString()), options.port, localPort,
          qPrintable(scenarioName(config.scenario)), config.attitudeRateHz, config.seed);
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
    qInfo("running its %s%s", config.startInBoot || config.bootImage ? "boot image" : "application",
          config.refuseBoot ? ", refusing to switch to its boot image" : "");
}

// Writes what was written into the simulated flash as Intel HEX; false, said why, if it cannot.
bool writeFlashDump(const SimFlash& flash, const QString& path) {
    QFile dump(path);
    const QByteArray text = QByteArray::fromStdString(flash.dumpHex());
    if (!dump.open(QIODevice::WriteOnly | QIODevice::Truncate) || dump.write(text) != text.size() ||
        !dump.flush()) {
        qCritical("cannot write the flash dump %s: %s", qPrintable(path),
                  qPrintable(dump.errorString()));
        return false;
    }
    qInfo("flash dump written to %s: %zu bytes", qPrintable(path), flash.written().size());
    return true;
}

void logStats(const SimStats& stats) {
    qInfo("sent %llu messages in %llu datagrams; dropped %llu frames, corrupted %llu; commands "
          "accepted %llu, rejected %llu, ignored %llu; duplicated %llu, reordered %llu",
          stats.messages, stats.datagrams, stats.droppedFrames, stats.corruptedFrames,
          stats.commandsAccepted, stats.commandsRejected, stats.commandsIgnored,
          stats.duplicatedFrames, stats.reorderedFrames);
}

} // namespace

int runLive(const RunOptions& options, std::unique_ptr<QUdpSocket> socket,
            const volatile std::sig_atomic_t* stop) {
    const SimConfig& config = options.unit;
    const QHostAddress& host = options.host;
    const quint16 port = options.port;
    qint64 restartAfterMs = options.restartAfterMs;
    const qint64 durationMs = options.durationMs;
    SimUnit unit(config);
    QElapsedTimer clock;
    if (options.utcStart.isValid())
        unit.setUtcClock(
            [start = options.utcStart, &clock] { return start.addMSecs(clock.elapsed()); });
    QFile faultLog(options.faultLog);
    if (!options.faultLog.isEmpty()) {
        if (!faultLog.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            qCritical("cannot write the fault log %s: %s", qPrintable(options.faultLog),
                      qPrintable(faultLog.errorString()));
            return 1;
        }
        unit.setFaultSink([&faultLog](bool dropped, uint32_t count) {
            faultLog.write(QByteArray(dropped ? "dropped " : "corrupted ") +
                           QByteArray::number(count) + '\n');
        });
    }
    bool sendFailureLogged = false;
    unit.setDatagramSink([&](const QByteArray& datagram) {
        if (socket->writeDatagram(datagram, host, port) < 0 && !sendFailureLogged) {
            // Without a listener the host answers with port-unreachable; say so once.
            qWarning("send to %s:%u failed: %s", qPrintable(host.toString()), port,
                     qPrintable(socket->errorString()));
            sendFailureLogged = true;
        }
    });
    const auto receiveCommands = [&unit](QUdpSocket* s) {
        QObject::connect(s, &QUdpSocket::readyRead, [&unit, s] {
            while (s->hasPendingDatagrams()) {
                const QNetworkDatagram d = s->receiveDatagram();
                if (d.isValid())
                    unit.handleIncoming(d.data(), d.senderAddress(),
                                        static_cast<quint16>(d.senderPort()));
            }
        });
    };
    receiveCommands(socket.get());
    // Closes the socket and opens another on a new port; the new one is bound while the old one
    // is still open, so the two ports differ.
    const auto restart = [&]() -> bool {
        auto fresh = std::make_unique<QUdpSocket>();
        if (!fresh->bind(options.bindAddress, 0)) {
            qCritical("restart: cannot bind a new UDP port: %s", qPrintable(fresh->errorString()));
            return false;
        }
        receiveCommands(fresh.get());
        const quint16 oldPort = socket->localPort();
        socket = std::move(fresh);
        sendFailureLogged = false;
        unit.restart();
        qInfo("restarted: port %u closed, sending from port %u, message counter from 0", oldPort,
              socket->localPort());
        return true;
    };

    logStart(options, socket->localPort());

    clock.start();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    // Fine enough for the fastest attitude rate; the unit keeps its own schedule. Worked out in
    // floating point: a tiny rate would overflow an int.
    timer.setInterval(static_cast<int>(std::min(10.0, 500 / config.attitudeRateHz)));
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (*stop) {
            QCoreApplication::quit();
            return;
        }
        const qint64 now = clock.elapsed();
        if (restartAfterMs >= 0 && now >= restartAfterMs &&
            (durationMs < 0 || restartAfterMs < durationMs)) {
            restartAfterMs = -1;
            if (!restart()) {
                QCoreApplication::exit(1);
                return;
            }
        }
        if (durationMs >= 0 && now >= durationMs) {
            unit.tick(durationMs);
            QCoreApplication::quit();
            return;
        }
        unit.tick(now);
    });
    unit.tick(0);
    timer.start();

    int result = QCoreApplication::exec();
    if (!options.flashDump.isEmpty() && !writeFlashDump(unit.flash(), options.flashDump))
        result = 1;
    logStats(unit.stats());
    return result;
}

} // namespace sim
