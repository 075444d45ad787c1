// The thread that owns the receiver's UDP socket, and the socket itself. Datagrams are read in
// batches and de-framed there, and the commands handed to it are written there, whatever the
// window's thread is doing.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <functional>
#include <memory>

class QSocketNotifier;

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

// A UDP socket bound as the receiver's port has always been bound: every local address, IPv6
// and IPv4 alike (IPv4 senders appear as IPv4-mapped addresses), broadcasts allowed, the port
// not shared with another socket. It is read with recvmmsg, a batch of datagrams per system
// call, without blocking; a notifier on the thread that creates it says when datagrams wait.
// Once its reader has read some, the socket rests a moment and then says so again, whether or
// not datagrams wait by then, so that a steady stream is read many datagrams per wake-up
// rather than one; once a read finds none, the notifier says when the next one arrives.
class DatagramSocket : public QObject {
    Q_OBJECT
public:
    // Datagrams one Read() takes at most.
    static constexpr int kBatch = 64;
    // Each datagram's buffer holds the largest datagram UDP carries, so none is cut short.
    static constexpr int kSlotBytes = 65536;
    // The rest after a read: two milliseconds of datagrams wait in the buffer (the busiest unit
    // sends a few; a flood of 140,000 a second, about five batches). A wake-up costs as much as
    // reading a good many datagrams, so the rest is most of what keeps a steady stream cheap;
    // two milliseconds are nothing to the pages, which draw at most sixty times a second.
    static constexpr int kRestMs = 2;

    DatagramSocket();
    ~DatagramSocket() override;
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Binds `port` (0: a free one) and asks for `receiveBufferBytes` of receive buffer. On
    // failure returns false and sets `error`; the socket then reads and writes nothing.
    bool Bind(quint16 port, int receiveBufferBytes, QAbstractSocket::SocketError& error);
    bool IsBound() const { return fd >= 0; }
    // Gives the port up at once; the object itself may still be in the middle of its readyRead
    // (a reader that ran queued calls), so it is deleted later.
    void Close();
    quint16 LocalPort() const { return localPort; }
    // The receive buffer the system granted, as it reports it.
    int ReceiveBufferBytes() const;

    // Reads the datagrams waiting, up to kBatch: returns how many (0 when none waits), or -1
    // with `error` set when the system reported an error instead.
    int Read(QAbstractSocket::SocketError& error);
    // Datagram i of the last Read(): its bytes, its length and its sender.
    unsigned char* Data(int i) const { return buffer.get() + std::size_t(i) * kSlotBytes; }
    int Length(int i) const { return lengths[i]; }
    // Whether the system cut datagram i short (it never should: see kSlotBytes).
    bool Truncated(int i) const { return truncated[i]; }
    const QHostAddress& Sender(int i);
    quint16 SenderPort(int i) const;

    // The reader has read datagrams: the next readyRead comes when the rest is over.
    void Rest();
    // The reader found no datagram: the next readyRead comes when one arrives.
    void Listen();

    // Sends one datagram; false with `error` set when the system refused it.
    bool Write(const QByteArray& bytes, const QHostAddress& address, quint16 port,
               QAbstractSocket::SocketError& error);

signals:
    // Datagrams wait to be read (the notifier's activation, on the socket's thread).
    void readyRead();

private:
    int fd = -1;
    int family = AF_INET6;
    quint16 localPort = 0;
    QSocketNotifier* notifier = nullptr;
    QTimer rest;
    // kBatch slots of kSlotBytes, allocated untouched, so that only the pages the datagrams
    // fill become resident.
    std::unique_ptr<unsigned char[]> buffer;
    sockaddr_storage senders[kBatch];
    // recvmmsg's headers, each pointing at its slot and sender once for all.
    mmsghdr messages[kBatch] = {};
    iovec vectors[kBatch] = {};
    int lengths[kBatch] = {};
    bool truncated[kBatch] = {};
    // The last sender converted, kept since consecutive datagrams mostly share their sender.
    sockaddr_storage cachedSender{};
    socklen_t cachedSenderLength = 0;
    QHostAddress cachedAddress;
    socklen_t senderLengths[kBatch] = {};
};
