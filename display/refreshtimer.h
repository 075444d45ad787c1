// The refresh timer of a receiver page: starting it refreshes at once, so that an opened page
// shows current values before the first tick, and then at its interval until it is stopped.
#pragma once

#include <QTimer>

#include <functional>

class RefreshTimer {
public:
    RefreshTimer(int intervalMs, std::function<void()> refresh);

    bool Running() const { return timer.isActive(); }
    // Starts (with one refresh first) or stops the refreshes; true when that changed anything.
    bool SetRunning(bool on);

private:
    QTimer timer;
    std::function<void()> refresh;
};
