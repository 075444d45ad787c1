// vextral-tsan-app: the application as VextralMoro starts it, on a free UDP port, fed by
// vextral-sim (traffic scenario, split frames and bad CRCs) for a number of seconds, then closed
// the normal way, so that the race detector sees start-up, steady decoding, commands and
// shut-down. Once the unit is heard it is sent commands the way the pages send them, each on the
// window's thread with the receiver and the command sender's thread running: an orientation, a
// choice of 1090 input and a fine alignment. Built with -DVEXTRAL_TSAN=ON only.
//   vextral-tsan-app SIM_PATH SECONDS     exit code: the application's (66 when races were found)
#include "ahrsdata.h"
#include "application.h"
#include "commandchannel.h"
#include "globals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

QString simPath;
int seconds = 60;
unsigned short port = 0;
constexpr int kCommands = 4;
int commandsSent = 0;

unsigned short FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    ::close(fd);
    return ntohs(a.sin_port);
}

// Runs once the application object exists: starts the unit and the timer that ends the run.
void StartUnit() {
    auto* sim = new QProcess(qApp);
    sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim->setStandardOutputFile(QProcess::nullDevice());
    sim->start(simPath, {"--port", QString::number(port), "--scenario", "traffic", "--split",
                         "--corrupt-crc", "0.01", "--duration", QString::number(seconds + 5)});
    // The commands, a few seconds apart once the singleton exists and the unit is alive; each
    // waits for the previous one's acknowledgement inside SendCommand.
    auto* commands = new QTimer(qApp);
    QObject::connect(commands, &QTimer::timeout, qApp, [commands] {
        if (!pAHRS || !pAHRS->isAlive())
            return;
        switch (commandsSent++) {
        case 0: pAHRS->setOrientation(1); break;
        case 1: pAHRS->setSelected1090Input(1); break;
        case 2: pAHRS->adjustAngle(0.5f, -0.3f); break;
        case kCommands - 1: pAHRS->setSelected1090Input(0); break;
        default: commands->stop(); --commandsSent; break;
        }
    });
    commands->start(std::max(1000, seconds * 1000 / 8));
    QTimer::singleShot(seconds * 1000, qApp, [sim] {
        sim->terminate();
        sim->waitForFinished(5000);
        QCoreApplication::quit();
    });
}
Q_COREAPP_STARTUP_FUNCTION(StartUnit)

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: %s SIM_PATH SECONDS\n", argv[0]);
        return 2;
    }
    simPath = QString::fromLocal8Bit(argv[1]);
    seconds = std::atoi(argv[2]);
    port = FreeUdpPort();
    if (port == 0) {
        std::fprintf(stderr, "%s: no free UDP port\n", argv[0]);
        return 1;
    }
    LaunchOptions options;
    options.port = port;
    int appArgc = 1;
    const int rc = RunApplication(appArgc, argv, options);
    // A run that never reached the commands has not checked them.
    if (rc == 0 && (commandsSent < kCommands || !cmdSendSuccess.load())) {
        std::fprintf(stderr, "%s: %d of %d commands sent, the last %s\n", argv[0], commandsSent,
                     kCommands, cmdSendSuccess.load() ? "acknowledged" : "not acknowledged");
        return 1;
    }
    return rc;
}
