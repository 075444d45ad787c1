// The socket's thread with its queue of posted calls, and the receiver's UDP socket on plain
// system calls: the bind with the receive buffer asked for, datagrams read in batches with their
// senders, commands written, and each failure in Qt's socket error terms.
#include "socketthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SocketThreadObj::SocketThreadObj() {
    setObjectName(QStringLiteral("socket"));
    // A QThread object belongs to the thread that created it, so calls aimed at it would run
    // there. The context object is moved instead, and its queued calls run in this thread's event
    // loop.
    context.moveToThread(this);
    start(QThread::InheritPriority);
}

SocketThreadObj::~SocketThreadObj() {
    quit();
    // The join comes before the members are destroyed, since the loop may still be delivering a
    // call to context.
    wait();
}

void SocketThreadObj::run() {
    exec();
}

void SocketThreadObj::RunAndWait(const std::function<void()>& f) {
    // A blocking queued call to one's own thread would deadlock, and one to a finished thread
    // would find no loop to run it.
    if (QThread::currentThread() == this || isFinished()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
}

void SocketThreadObj::Post(std::function<void()> f) {
    QMetaObject::invokeMethod(&context, std::move(f), Qt::QueuedConnection);
}

void SocketThreadObj::RunPostedHere() {
    // Only calls queued to context are delivered, so no timer or notifier fires inside the long
    // task. Such a call may still close the socket its caller is reading.
    if (auto* self = qobject_cast<SocketThreadObj*>(QThread::currentThread()))
        QCoreApplication::sendPostedEvents(&self->context, QEvent::MetaCall);
}

namespace {
QAbstractSocket::SocketError ErrorOf(int code) {
    switch (code) {
    case EADDRINUSE:
        return QAbstractSocket::AddressInUseError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    case EADDRNOTAVAIL:
        return QAbstractSocket::SocketAddressNotAvailableError;
    case ECONNREFUSED:
        return QAbstractSocket::ConnectionRefusedError;
    case EMSGSIZE:
        return QAbstractSocket::DatagramTooLargeError;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return QAbstractSocket::NetworkError;
    case ENOBUFS:
    case ENOMEM:
        return QAbstractSocket::SocketResourceError;
    // Write gets this when the send buffer is full, as the socket never blocks; Read handles the
    // same code before it comes here.
    case EAGAIN:
        return QAbstractSocket::TemporaryError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}
} // namespace

DatagramSocket::DatagramSocket() {
    rest.setSingleShot(true);
    rest.setTimerType(Qt::PreciseTimer);
    rest.setInterval(kRestMs);
    // Reading again at the end of the rest, rather than asking the notifier first, takes one
    // pass of the event loop per batch instead of two.
    connect(&rest, &QTimer::timeout, this, [this] {
        if (fd >= 0)
            emit readyRead();
    });
}

void DatagramSocket::Rest() {
    // A rest already running is not restarted, so repeated calls cannot keep putting off the next
    // readyRead.
    if (!notifier || fd < 0 || rest.isActive())
        return;
    // The notifier fires on each pass of the event loop while datagrams wait, which would defeat
    // the rest.
    notifier->setEnabled(false);
    rest.start();
}

void DatagramSocket::Listen() {
    if (notifier && fd >= 0 && !rest.isActive())
        notifier->setEnabled(true);
}

DatagramSocket::~DatagramSocket() {
    // The notifier goes before the descriptor is closed, so that it never watches a closed or
    // reused number.
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

bool DatagramSocket::Bind(quint16 port, int receiveBufferBytes,
                          QAbstractSocket::SocketError& error) {
    // An IPv6 socket that also takes IPv4, where the system has IPv6; an IPv4 one otherwise.
    family = AF_INET6;
    int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only a system without IPv6 leads to the IPv4 socket; another failure, such as running out of
    // descriptors, is reported as it is.
    if (s < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        family = AF_INET;
        s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (s < 0) {
        error = ErrorOf(errno);
        return false;
    }
    // The dual-stack option has to be set before the bind; its default depends on the system's
    // configuration.
    const int off = 0, on = 1;
    if (family == AF_INET6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_storage local{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&local);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&local);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        // The error is read before close, which may overwrite errno.
        error = ErrorOf(errno);
        ::close(s);
        return false;
    }
    // With port 0 the system picks the port, so the real one is read back from the socket.
    length = sizeof local;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    localPort = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    // The descriptor is kept only once the bind has succeeded, so a failed first Bind leaves
    // IsBound false.
    fd = s;
    // 64 slots of 65536 bytes make 4 MiB; new without parentheses leaves them unwritten.
    buffer.reset(new unsigned char[std::size_t(kBatch) * kSlotBytes]);
    for (int i = 0; i < kBatch; ++i) {
        vectors[i].iov_base = Data(i);
        vectors[i].iov_len = kSlotBytes;
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &DatagramSocket::readyRead);
    return true;
}

void DatagramSocket::Close() {
    rest.stop();
    // The notifier is disabled rather than deleted, because Close can run inside the notifier's
    // own signal.
    if (notifier)
        notifier->setEnabled(false);
    if (fd >= 0)
        ::close(fd);
    // From here Read, Write, Rest and Listen return at once, as each checks the descriptor.
    fd = -1;
    localPort = 0;
}

int DatagramSocket::ReceiveBufferBytes() const {
    int granted = 0;
    socklen_t length = sizeof granted;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
        return 0;
    // Linux doubles the size asked for and caps it at a system limit, so this can differ from the
    // figure given to Bind.
    return granted;
}

int DatagramSocket::Read(QAbstractSocket::SocketError& error) {
    if (fd < 0)
        return 0;
    // The system overwrites each length with the real size of the sender's address, so the full
    // room is offered again before each batch.
    for (auto& m : messages)
        m.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    int n;
    do
        n = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        // An empty queue is the normal end of reading, not an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = ErrorOf(errno);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        lengths[i] = int(messages[i].msg_len);
        truncated[i] = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        senderLengths[i] = messages[i].msg_hdr.msg_namelen;
    }
    return n;
}

const QHostAddress& DatagramSocket::Sender(int i) {
    const socklen_t length = std::min<socklen_t>(senderLengths[i], sizeof senders[i]);
    // The port is part of the comparison, so a sender that changes port is converted again. The
    // reference returned is to the one cached address: a later call for another sender changes it.
    if (length != cachedSenderLength || std::memcmp(&senders[i], &cachedSender, length) != 0) {
        std::memcpy(&cachedSender, &senders[i], length);
        cachedSenderLength = length;
        cachedAddress.setAddress(reinterpret_cast<const sockaddr*>(&senders[i]));
    }
    return cachedAddress;
}

quint16 DatagramSocket::SenderPort(int i) const {
    const auto* a = reinterpret_cast<const sockaddr*>(&senders[i]);
    if (a->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(a)->sin6_port);
    if (a->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port);
    return 0;
}

bool DatagramSocket::Write(const QByteArray& bytes, const QHostAddress& address, quint16 port,
                           QAbstractSocket::SocketError& error) {
    // A closed socket gives false and leaves the error argument as the caller set it.
    if (fd < 0)
        return false;
    sockaddr_storage to{};
    socklen_t length = 0;
    bool isIPv4 = false;
    // The flag is also true for an IPv4-mapped IPv6 address. On the dual-stack socket the protocol
    // check below sends that one down the IPv6 branch, since it already has its mapped form.
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (isIPv4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
            // An IPv4 address goes out through the dual-stack socket as its mapped form.
            a->sin6_addr.s6_addr[10] = 0xFF;
            a->sin6_addr.s6_addr[11] = 0xFF;
            const quint32 n = htonl(ipv4);
            std::memcpy(&a->sin6_addr.s6_addr[12], &n, 4);
        } else {
            const Q_IPV6ADDR v6 = address.toIPv6Address();
            std::memcpy(&a->sin6_addr, &v6, sizeof v6);
            // A link-local address needs its interface's number here; an address without a scope
            // gives 0.
            a->sin6_scope_id = address.scopeId().toUInt();
        }
        length = sizeof(sockaddr_in6);
    } else {
        if (!isIPv4) {
            error = QAbstractSocket::SocketAddressNotAvailableError;
            return false;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(ipv4);
        length = sizeof(sockaddr_in);
    }
    ssize_t sent;
    do
        sent = ::sendto(fd, bytes.constData(), std::size_t(bytes.size()), 0,
                        reinterpret_cast<const sockaddr*>(&to), length);
    while (sent < 0 && errno == EINTR);
    // A datagram is sent whole or not at all, so there is no partial count to continue from.
    if (sent < 0) {
        error = ErrorOf(errno);
        return false;
    }
    return true;
}
