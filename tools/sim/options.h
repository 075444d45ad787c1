// vextral-sim's command line read into one record: the simulated unit's configuration, where it
// sends from and to, how long it runs, and whether it plays a recorded log instead.
#pragma once

#include "simunit.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace sim {

struct RunOptions {
    SimConfig unit;
    QHostAddress host;          // where the unit sends, resolved from --host
    quint16 port = 43211;       // the host's port
    quint16 localPort = 0;      // 0 picks a free port
    QHostAddress bindAddress;   // --bind, or any address of the host's family
    qint64 durationMs = -1;     // -1 runs until stopped
    qint64 restartAfterMs = -1; // -1 never restarts
    QDateTime utcStart;         // the unit's GPS time at start; invalid keeps the system clock
    QString flashDump;          // where the flash goes as Intel HEX on exit; empty for nowhere
    QString faultLog;           // where each dropped or corrupted frame is noted; empty for nowhere
    bool replay = false;        // play replayPath instead of a scenario
    QString replayPath;
    double speed = 1; // the replay's speed factor
};

// Reads the program's arguments (the program's name first). --help and --version print their
// text and exit with 0; an unknown option or a bad value prints what is wrong and exits with 2.
RunOptions parseRunOptions(const QStringList& arguments);

} // namespace sim
