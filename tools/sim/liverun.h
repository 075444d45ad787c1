// vextral-sim's live run: the simulated unit sending its scenario through a UDP socket and
// answering the commands that come back, until its duration is up or a stop is asked for.
#pragma once

#include "options.h"

#include <csignal>
#include <memory>

class QUdpSocket;

namespace sim {

// Runs the unit of options on socket (already bound) under the application's event loop; a set
// *stop ends the run at the next tick. Restarts the unit once on a new port if asked, writes the
// flash dump if asked and logs what was sent. Returns the exit code.
int runLive(const RunOptions& options, std::unique_ptr<QUdpSocket> socket,
            const volatile std::sig_atomic_t* stop);

} // namespace sim
