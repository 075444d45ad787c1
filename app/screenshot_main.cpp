// vextral-screenshot: starts the application exactly as VextralMoro does and saves a PNG of the
// window once the attitude and the unit's two status messages have been shown (or after a
// time-out), then exits.
//   vextral-screenshot FILE [TIMEOUT_MS [PORT]]     (PORT: the UDP port to listen on, default 43211)
#include "application.h"
#include "standardoutput.h"
#include "vextral_version.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: vextral-screenshot FILE [TIMEOUT_MS [PORT]]\n"
    "Starts the application exactly as VextralMoro does and saves a PNG of its window to FILE\n"
    "once the attitude, the unit status and the AHRS status have been shown, or after\n"
    "TIMEOUT_MS milliseconds (default 5000), then exits.\n"
    "\n"
    "Arguments:\n"
    "  FILE             the PNG file to write\n"
    "  TIMEOUT_MS       how long to wait for attitude data, in milliseconds (default 5000)\n"
    "  PORT             the UDP port to listen on for the unit, 1-65535 (default 43211)\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this text\n"
    "  --version        print the program's name and version\n"
    "\n"
    "Exit status: 0 the picture was saved, 1 it could not be, 2 usage error.\n";

} // namespace

int main(int argc, char** argv) {
    vextral::CheckStandardOutputAtExit("vextral-screenshot");
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0)
        return PrintVersion("vextral-screenshot");
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FILE [TIMEOUT_MS [PORT]]\nTry --help.\n", argv[0]);
        return 2;
    }
    LaunchOptions options;
    options.screenshotPath = QString::fromLocal8Bit(argv[1]);
    {
        // A name that cannot be written is found out before the window has been waited for.
        QFile file(options.screenshotPath);
        const bool existed = file.exists();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1],
                         qPrintable(file.errorString()));
            return 1;
        }
        file.close();
        if (!existed)
            file.remove();
    }
    if (argc > 2) {
        int timeout = std::atoi(argv[2]);
        if (timeout <= 0) {
            std::fprintf(stderr, "%s: TIMEOUT_MS must be a positive number\n", argv[0]);
            return 2;
        }
        options.screenshotTimeoutMs = timeout;
    }
    if (argc > 3) {
        int port = std::atoi(argv[3]);
        if (port <= 0 || port > 65535) {
            std::fprintf(stderr, "%s: PORT must be 1 to 65535\n", argv[0]);
            return 2;
        }
        options.port = static_cast<unsigned short>(port);
    }
    int appArgc = 1;
    return RunApplication(appArgc, argv, options);
}
