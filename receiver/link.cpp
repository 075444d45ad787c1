// The receiver's link to the unit: construction and destruction, the UDP socket and the unit's
// address, the worker threads and the liveness rules they keep.
#include "gdl90base.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QUdpSocket>
#include <QtDebug>

#include <memory>

namespace {
// A sender counts as the unit while it was heard within this many milliseconds.
constexpr TimeMs kPeerSilenceMs = 3000;
constexpr unsigned long kUpdatePeriodMs = 150;
constexpr std::size_t kMaxReportedForeignSenders = 64;

struct MetaTypes {
    MetaTypes() {
        qRegisterMetaType<CGDL90Base*>("CGDL90Base*");
        qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    }
};
} // namespace

void UpdateThreadObj::run() { gdl->UpdateTargetThread(); }
void DecodeNEXRADThreadObj::run() { gdl->DecodeNEXRADThread(); }
void DecodeCONUSNEXRADThreadObj::run() { gdl->DecodeCONUSNEXRADThread(); }
void ProcessMessageThreadObj::run() { gdl->ProcessMessageThread(); }

CGDL90Base::CGDL90Base(GDL90TextHandler* handler, quint16 port)
    : textHandler(handler), listenPort(port) {
    static MetaTypes registered;
    ownship.altitude = 0;
    CrcInit();
    freeMessages.reserve(kMessagePoolSize);
    messageQueue.reserve(kMessagePoolSize);
    for (int i = 0; i < kMessagePoolSize; ++i)
        freeMessages.append(new GDL90Message);
    targetIterator = targets.end();
    lastMapUpdateTime = Now();
}

void CGDL90Base::StopThreads() {
    stopRequest = true;
    exitThreads = true;
    {
        QMutexLocker lock(&exitMutex);
        exitCondition.wakeAll();
    }
    if (updateThread)
        updateThread->wait();
    if (processThread) {
        {
            QMutexLocker lock(&messageWaitMutex);
            messageAvailable.wakeAll();
        }
        processThread->wait();
    }
    if (conusNexradThread)
        conusNexradThread->wait();
    if (nexradThread)
        nexradThread->wait();
    // The loops have returned; the thread objects go with the receiver.
    delete updateThread;
    delete processThread;
    delete conusNexradThread;
    delete nexradThread;
    updateThread = nullptr;
    processThread = nullptr;
    conusNexradThread = nullptr;
    nexradThread = nullptr;
}

CGDL90Base::~CGDL90Base() {
    StopThreads();
    delete udpSocket;
    udpSocket = nullptr;
    delete logFile;
    logFile = nullptr;
    qDeleteAll(messageQueue);
    qDeleteAll(freeMessages);
    messageQueue.clear();
    freeMessages.clear();
    for (GDL90Target* t : targets)
        delete t;
    targets.clear();
    FreeNEXRAD();
}

TimeMs CGDL90Base::CurrentTime() { return QDateTime::currentMSecsSinceEpoch(); }

void CGDL90Base::Start() {
    updateThread = new UpdateThreadObj(this);
    updateThread->start(QThread::InheritPriority);
    nexradThread = new DecodeNEXRADThreadObj(this);
    nexradThread->start(QThread::InheritPriority);
    conusNexradThread = new DecodeCONUSNEXRADThreadObj(this);
    conusNexradThread->start(QThread::InheritPriority);
    processThread = new ProcessMessageThreadObj(this);
    processThread->start(QThread::InheritPriority);
}

bool CGDL90Base::OpenPort() {
    if (playingLogFile) {
        playingLogFile = false;
        ClearAllTargets();
    }
    // A second call replaces the earlier socket, so that the port is bound by the one we read.
    ReleaseSocket();
    udpSocket = new QUdpSocket(this);
    connect(udpSocket, &QUdpSocket::readyRead, this, &CGDL90Base::handlePendingDatagrams);
    connect(udpSocket, &QUdpSocket::errorOccurred, this,
            &CGDL90Base::handleSocketError);
    udpSocket->bind(QHostAddress::Any, listenPort);
    return true;
}

void CGDL90Base::ReleaseSocket() {
    if (!udpSocket)
        return;
    QUdpSocket* old = udpSocket;
    udpSocket = nullptr;
    old->disconnect(this);
    old->close();
    old->deleteLater();
}

bool CGDL90Base::Resume() {
    stopRequest = false;
    return OpenPort();
}

void CGDL90Base::Suspend() {
    stopRequest = true;
    if (QThread::currentThread() == thread()) {
        ReleaseSocket();
    } else {
        auto released = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(
            this,
            [this, released] {
                ReleaseSocket();
                *released = true;
            },
            Qt::QueuedConnection);
        while (!*released)
            QThread::msleep(kUpdatePeriodMs);
    }
    stopRequest = false;
}

void CGDL90Base::ReopenPort() {
    TimeMs now = Now();
    if (now - lastReopenTime >= 2000) {
        lastReopenTime = now;
        OpenPort();
    }
}

quint16 CGDL90Base::BoundPort() const { return udpSocket ? udpSocket->localPort() : 0; }

bool CGDL90Base::AcceptDatagramFrom(const QHostAddress& address, quint16 port, TimeMs now) {
    QMutexLocker lock(&peerMutex);
    const bool samePeer = peerKnown && port == peerPort && address.isEqual(peerAddress);
    if (samePeer || !peerKnown || now - lastPeerTime > kPeerSilenceMs) {
        if (!samePeer) {
            peerAddress = address;
            peerPort = port;
            peerKnown = true;
        }
        lastPeerTime = now;
        return true;
    }
    ++foreignDatagrams;
    std::pair<QHostAddress, quint16> sender(address, port);
    bool seen = false;
    for (const auto& s : reportedForeignSenders)
        seen = seen || (s.second == port && s.first.isEqual(address));
    if (!seen && reportedForeignSenders.size() < kMaxReportedForeignSenders) {
        reportedForeignSenders.push_back(sender);
        qDebug("Ignoring datagrams from %s:%u while the unit at %s:%u is active",
               qPrintable(address.toString()), unsigned(port), qPrintable(peerAddress.toString()),
               unsigned(peerPort));
    }
    return false;
}

void CGDL90Base::handlePendingDatagrams() {
    QByteArray buffer;
    QHostAddress sender;
    quint16 senderPort = 0;
    while (udpSocket && udpSocket->hasPendingDatagrams()) {
        qint64 size = udpSocket->pendingDatagramSize();
        buffer.resize(int(qMax<qint64>(size, 0)));
        qint64 got = udpSocket->readDatagram(buffer.data(), buffer.size(), &sender, &senderPort);
        if (got < 0)
            break;
        if (!AcceptDatagramFrom(sender, senderPort, Now()))
            continue;
        ParseBuffer(reinterpret_cast<unsigned char*>(buffer.data()), int(got));
    }
}

void CGDL90Base::handleSocketError(QAbstractSocket::SocketError) { qDebug("Socket error"); }

void CGDL90Base::SendUDPData(unsigned char* data, int length) {
    if (!peerKnown || !data || length <= 0)
        return;
    QByteArray bytes(reinterpret_cast<const char*>(data), length);
    if (QThread::currentThread() == thread())
        WriteDatagram(bytes);
    else // the socket belongs to the receiver's thread; hand the write over to it
        QMetaObject::invokeMethod(this, [this, bytes] { WriteDatagram(bytes); },
                                  Qt::QueuedConnection);
}

void CGDL90Base::WriteDatagram(const QByteArray& bytes) {
    if (!udpSocket)
        return;
    QHostAddress address;
    quint16 port;
    {
        QMutexLocker lock(&peerMutex);
        address = peerAddress;
        port = peerPort;
    }
    udpSocket->writeDatagram(bytes, address, port);
}

void CGDL90Base::UpdateLinkFlags(TimeMs now) {
    if (now - lastMessageTime.load() >= 3001) {
        alive = false;
        QMutexLocker lock(&gpsTimeMutex);
        utcHour = 255;
        utcMinute = 0;
    } else {
        alive = true;
    }
    fisbActive = now - lastUplinkTime.load() < 10001;
}

bool CGDL90Base::IsAttitudeValid() const { return Now() - lastAttitudeTime.load() < 2001; }

bool CGDL90Base::GetGPSUTCTime(unsigned char& hour, unsigned char& minute) {
    QMutexLocker lock(&gpsTimeMutex);
    hour = utcHour;
    minute = utcMinute;
    return hour < 255;
}

bool CGDL90Base::IsTimeToUpdateMap() {
    TimeMs now = Now();
    if (now - lastMapUpdateTime > 250) {
        lastMapUpdateTime = now;
        return true;
    }
    return false;
}

bool CGDL90Base::TimeToBlinkNonAliveIcon() {
    TimeMs now = Now();
    if (now - lastBlinkTime > 800) {
        lastBlinkTime = now;
        return true;
    }
    return false;
}

bool CGDL90Base::SleepUnlessExiting(unsigned long ms) {
    QMutexLocker lock(&exitMutex);
    if (!exitThreads)
        exitCondition.wait(&exitMutex, ms);
    return !exitThreads;
}

void CGDL90Base::UpdateTargetThread() {
    while (!exitThreads) {
        if (!SleepUnlessExiting(kUpdatePeriodMs))
            return;
        TimeMs now = Now();
        UpdateLinkFlags(now);
        UpdateTargetsStep(now);
    }
}
