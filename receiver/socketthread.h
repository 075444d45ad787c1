// The thread that owns the receiver's UDP socket. Datagrams are read and de-framed there, and
// the commands handed to it are written there, whatever the window's thread is doing.
#pragma once

#include <QObject>
#include <QThread>

#include <functional>

class SocketThreadObj : public QThread {
    Q_OBJECT
public:
    // Starts the thread and its event loop.
    SocketThreadObj();
    // Ends the event loop and joins the thread.
    ~SocketThreadObj() override;

    // Runs f on this thread and returns once it has run; directly when called from this
    // thread, or once the thread has ended. f must not wait for the caller's thread.
    void RunAndWait(const std::function<void()>& f);
    // Queues f to run on this thread, in the order of posting; dropped once the thread ended.
    void Post(std::function<void()> f);
    // On a socket thread: runs the calls queued to it so far (from inside a long task there).
    static void RunPostedHere();

protected:
    void run() override;

private:
    // Lives on this thread: the target of the queued calls.
    QObject context;
};
