// vextral-sim: a simulated receiver unit that streams GDL90 over UDP to a host, with optional
// fault injection, and carries out and acknowledges the commands that come back; or, with
// --replay, plays a recorded log. Reads the options, opens the socket and starts the run.
#include "liverun.h"
#include "options.h"
#include "replay.h"
#include "standardoutput.h"
#include "vextral_version.h"

#include <QCoreApplication>
#include <QUdpSocket>
#include <QtDebug>

#include <csignal>
#include <memory>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

// SIGINT and SIGTERM end either run at its next step, so that it still reports (and dumps).
void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    vextral::CheckStandardOutputAtExit("vextral-sim");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vextral-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXTRAL_VERSION_STRING));
    const sim::RunOptions options = sim::parseRunOptions(QCoreApplication::arguments());

    // The live run replaces this socket with one on a new port when the unit restarts.
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(options.bindAddress, options.localPort)) {
        qCritical("cannot bind UDP port %u: %s", options.localPort,
                  qPrintable(socket->errorString()));
        return 1;
    }
    installStopHandler();
    if (options.replay)
        return sim::runReplay(options.replayPath, options.speed, *socket, options.host,
                              options.port, options.durationMs, &stopRequested);
    return sim::runLive(options, std::move(socket), &stopRequested);
}
