// vextral-tsan-app: the application as VextralMoro starts it, on a free UDP port, fed by
// vextral-sim (traffic scenario, split frames and bad CRCs) for a number of seconds, then closed
// the normal way, so that the race detector sees start-up, steady decoding, commands and
// shut-down. Built with -DVEXTRAL_TSAN=ON only.
//   vextral-tsan-app SIM_PATH SECONDS     exit code: the application's (66 when races were found)
#include "application.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

QString simPath;
int seconds = 60;
unsigned short port = 0;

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
    return RunApplication(appArgc, argv, options);
}
