// The receiver's link to the unit: construction and destruction, the UDP socket and the unit's
// address, the worker threads and the liveness rules they keep.
#include "cobs.h"
#include "gdl90base.h"
#include "socketthread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace {
// A sender counts as the unit while it was heard within this many milliseconds.
constexpr TimeMs kPeerSilenceMs = 3000;
constexpr unsigned long kUpdatePeriodMs = 150;
constexpr std::size_t kMaxReportedForeignSenders = 64;
// Asked of the system for the socket, so that a flood rides out a busy moment of the reader:
// at 140,000 datagrams a second the buffer holds several tens of milliseconds of them. The
// system grants at most its ceiling (net.core.rmem_max).
constexpr int kReceiveBufferBytes = 8 << 20;

// Receivers whose socket thread runs; the application never destroys its receiver, so the
// threads are ended with the application object instead.
QMutex liveReceiversMutex;
std::vector<CGDL90Base*> liveReceivers;

// Whether a datagram holds the unit's own message: a whole frame, its CRC good, of the AHRS
// status message (ID 107), which no other GDL90 sender sends. Sets ack to the sequence number
// that message acknowledges, or -1 when it is too short to carry one.
bool HoldsUnitMessage(const unsigned char* data, int length, int& ack) {
    ack = -1;
    if (!data || length <= 0)
        return false;
    unsigned char frame[gdl90::kMaxFrame];
    bool found = false;
    int i = 0;
    while (i < length) {
        const auto* open =
            static_cast<const unsigned char*>(std::memchr(data + i, gdl90::kFlagByte, size_t(length - i)));
        if (!open)
            break;
        i = int(open - data) + 1; // past the opening flag
        const auto* close =
            static_cast<const unsigned char*>(std::memchr(data + i, gdl90::kFlagByte, size_t(length - i)));
        if (!close)
            break; // the frame goes on in a later datagram
        // data[end] closes this frame and may open the next one.
        const int end = int(close - data);
        const int from = i;
        i = end;
        // Only a frame whose first byte, unescaped, is the message ID is unescaped whole.
        int first = from < end ? data[from] : -1;
        if (first == gdl90::kEscapeByte)
            first = from + 1 < end ? data[from + 1] ^ gdl90::kEscapeXor : -1;
        if (first != gdl90::AHRSStatus)
            continue;
        uint32_t n = 0;
        bool escaped = false, fits = true;
        for (int k = from; k < end; ++k) {
            if (data[k] == gdl90::kEscapeByte && !escaped) {
                escaped = true;
                continue;
            }
            const unsigned char byte = escaped ? data[k] ^ gdl90::kEscapeXor : data[k];
            escaped = false;
            if (n == sizeof frame)
                fits = false;
            else
                frame[n++] = byte;
        }
        if (!fits || n < 3)
            continue;
        const uint16_t received = uint16_t(frame[n - 2] | (frame[n - 1] << 8));
        if (CrcCompute(frame, n - 2) != received)
            continue;
        found = true;
        ack = n - 2 >= 3 ? frame[2] : -1;
    }
    return found;
}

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

void CGDL90Base::ResetDecodedState() {
    GDL90Message drop;
    for (GetMessage(drop); drop.length > 0; GetMessage(drop)) {
    }
    parserState = 0; // the de-framer starts again at the next flag
    ClearAllTargets();
    targetsChanged = false;
    uatReportsSeen = false;
    alive = false;
    fisbActive = false;
    {
        QMutexLocker lock(&ownshipMutex);
        ownshipUpdateCount = 0;
        ownship = GDL90Target();
        ownship.altitude = 0;
        ownshipAltitudeCorrection = 0;
        ownshipTailNumber.clear();
    }
    {
        QMutexLocker lock(&attitudeMutex);
        roll = pitch = lateralAccel = heading = turnRate = 0;
        pressure = temperature = ptValue3 = 0;
        std::fill(std::begin(ahrsExtra), std::end(ahrsExtra), 0);
    }
    lastAttitudeTime = 0;
    droppedFrames = 0;
    poolWaits = 0;
    lostMessages = 0;
    lostBalance = 0;
    countedLost = 0;
    countedSourceChanges = sourceChanges.load();
    unitFrameQueued = false;
    unitFrameAck = -1;
    messageCount = 0;
    statusWord9 = 0;
    messageSequence = 0;
    firstUpdate = false;
    lastMessageTime = 0;
    lastUplinkTime = 0;
    {
        QMutexLocker lock(&suaMutex);
        for (auto* table : {&suaTableW, &suaTableM, &suaTableR, &suaTableP, &suaTableL})
            table->clear();
    }
    FreeNEXRAD();
    regionalNexradUpdates = conusNexradUpdates = 0;
    regionalNexradRefused = conusNexradRefused = 0;
    regionalNexradHour = conusNexradHour = 255;
    regionalNexradMinute = conusNexradMinute = 0;
    overlayTexts.clear();
    apduAccumulator = APDUAccumulator();
    {
        QMutexLocker lock(&gpsTimeMutex);
        utcHour = 255;
        utcMinute = 0;
    }
    statusRevision = 0;
    gpsFixState = 0;
    statusExtRevision = 3;
    statusExtRevisionValid = false;
    {
        QMutexLocker lock(&sensorMutex);
        hdopTimes10 = 0;
        hdopValid = false;
        statusWord14 = 0;
        statusWord14Valid = false;
        statusLong16 = 0;
        statusLong16Valid = false;
        statusByte20 = 0;
        statusByte20Valid = false;
        for (auto& v : orientationMatrix)
            v = 0;
        for (int i = 0; i < 3; ++i)
            accel[i] = gyro[i] = accelBias[i] = gyroBias[i] = 0;
        sensorDataValid = false;
    }
    firmwareVersion = 0;
    ackSequence = 0;
    gpsCalibrationGood = false;
    filterStatus = 255;
    selected1090Input = 0;
    bootMode = 0;
    deviceInfoValid = false;
    unitStatusSeen = false;
    counters.mismatchedCrcs = 0;
    counters.queueHighWater = 0;
    counters.shortSquitters = 0;
    counters.lostCountFrom = 0;
    counters.lostCountTo = 0;
    for (auto& count : messagesById)
        count = 0;
}

void CGDL90Base::StopThreads() {
    stopRequest = true;
    exitThreads = true;
    // No datagram is read once the decoding threads are gone.
    StopSocketThread();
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
    SocketThreadObj* thread = nullptr;
    {
        QMutexLocker lock(&peerMutex);
        if (!socketThread) {
            socketThread = new SocketThreadObj;
            QMutexLocker live(&liveReceiversMutex);
            static const bool hooked = (qAddPostRoutine(&CGDL90Base::StopAllSocketThreads), true);
            Q_UNUSED(hooked);
            liveReceivers.push_back(this);
        }
        thread = socketThread;
    }
    thread->RunAndWait([this] { OpenSocket(); });
    return true;
}

// On the socket thread. A second call replaces the earlier socket, so that the port is bound by
// the one we read.
void CGDL90Base::OpenSocket() {
    ReleaseSocket();
    auto* socket = new DatagramSocket;
    // Runs here, on the socket's own thread.
    connect(socket, &DatagramSocket::readyRead, socket, [this] { handlePendingDatagrams(); });
    udpSocket = socket;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    if (!socket->Bind(listenPort, kReceiveBufferBytes, error)) {
        bindFailed = true;
        handleSocketError(error);
        return;
    }
    bindFailed = false;
    boundPort = socket->LocalPort();
    const int granted = socket->ReceiveBufferBytes();
    counters.receiveBufferBytes = granted;
    static std::atomic<bool> reported{false};
    if (granted < kReceiveBufferBytes && !reported.exchange(true))
        qDebug("Receive buffer of %d bytes granted, %d asked for", granted, kReceiveBufferBytes);
}

// On the socket thread, possibly from inside the socket's own readyRead (a queued call that
// handlePendingDatagrams let run): the port is given up now, the object deleted later.
void CGDL90Base::ReleaseSocket() {
    if (!udpSocket)
        return;
    DatagramSocket* old = udpSocket;
    udpSocket = nullptr;
    boundPort = 0;
    old->disconnect();
    old->Close();
    old->deleteLater();
}

void CGDL90Base::StopSocketThread() {
    SocketThreadObj* thread = nullptr;
    {
        QMutexLocker lock(&peerMutex);
        std::swap(thread, socketThread);
    }
    if (!thread)
        return;
    {
        QMutexLocker live(&liveReceiversMutex);
        liveReceivers.erase(std::remove(liveReceivers.begin(), liveReceivers.end(), this),
                            liveReceivers.end());
    }
    thread->RunAndWait([this] { ReleaseSocket(); });
    delete thread;
}

void CGDL90Base::StopAllSocketThreads() {
    std::vector<CGDL90Base*> receivers;
    {
        QMutexLocker live(&liveReceiversMutex);
        receivers = liveReceivers;
    }
    for (CGDL90Base* gdl : receivers)
        gdl->StopSocketThread();
}

bool CGDL90Base::Resume() {
    stopRequest = false;
    return OpenPort();
}

void CGDL90Base::Suspend() {
    stopRequest = true;
    SocketThreadObj* thread = nullptr;
    {
        QMutexLocker lock(&peerMutex);
        thread = socketThread;
    }
    // Returns once the socket thread has released the socket, from whichever thread.
    if (thread)
        thread->RunAndWait([this] { ReleaseSocket(); });
    stopRequest = false;
}

void CGDL90Base::ReopenPort() {
    TimeMs now = Now();
    if (now - lastReopenTime >= 2000) {
        lastReopenTime = now;
        OpenPort();
    }
}

quint16 CGDL90Base::BoundPort() const { return boundPort.load(); }

bool CGDL90Base::GetPeer(QHostAddress& address, quint16& port) {
    QMutexLocker lock(&peerMutex);
    address = peerAddress;
    port = peerPort;
    return peerKnown;
}

bool CGDL90Base::AcceptDatagramFrom(const QHostAddress& address, quint16 port,
                                    const unsigned char* data, int length, TimeMs now) {
    int ack = -1;
    const bool unitMessage = HoldsUnitMessage(data, length, ack);
    QMutexLocker lock(&peerMutex);
    const bool same = sourceKnown && address.isEqual(peerAddress);
    const bool silent = now - lastPeerTime > kPeerSilenceMs;
    // The acknowledged unit, or before any acknowledgement the first unit, takes the link back
    // whenever it is heard.
    const bool returning =
        unitHeard && !same &&
        address.isEqual(acknowledgedKnown ? acknowledgedAddress : firstPeerAddress);
    bool take;
    if (same || !sourceKnown || returning)
        take = true;
    else if (unitMessage)
        take = !peerKnown || silent; // a unit displaces a sender that is not one at once
    else
        take = !unitHeard && silent; // once a unit was heard, only a unit takes the link
    if (take) {
        const bool unit = unitMessage || returning || (same && peerKnown);
        if (unit && !unitHeard) {
            unitHeard = true;
            firstPeerAddress = address;
        }
        if (unitMessage && ack >= 0 && ack == sentSequence && address.isEqual(sentAddress)) {
            acknowledgedKnown = true;
            acknowledgedAddress = address;
        }
        if (!same)
            ++sourceChanges;
        peerAddress = address;
        peerPort = port;
        sourceKnown = true;
        peerKnown = unit;
        lastPeerTime = now;
        return true;
    }
    ++counters.foreignDatagrams;
    std::pair<QHostAddress, quint16> sender(address, port);
    bool seen = false;
    for (const auto& s : reportedForeignSenders)
        seen = seen || (s.second == port && s.first.isEqual(address));
    if (!seen && reportedForeignSenders.size() < kMaxReportedForeignSenders) {
        reportedForeignSenders.push_back(sender);
        qDebug("Ignoring datagrams from %s:%u while the %s at %s:%u is active",
               qPrintable(address.toString()), unsigned(port),
               peerKnown ? "unit" : "first sender", qPrintable(peerAddress.toString()),
               unsigned(peerPort));
    }
    return false;
}

void CGDL90Base::NoteUnitMessageFrom(const QHostAddress& address, int ack) {
    QMutexLocker lock(&peerMutex);
    if (!sourceKnown || !address.isEqual(peerAddress))
        return;
    if (!unitHeard) {
        unitHeard = true;
        firstPeerAddress = address;
    }
    peerKnown = true;
    if (ack >= 0 && ack == sentSequence && address.isEqual(sentAddress)) {
        acknowledgedKnown = true;
        acknowledgedAddress = address;
    }
}

// On the socket thread. The datagrams waiting are read a batch per system call until a batch
// comes back short (the socket was empty then), and the socket then rests; after each batch the
// writes queued meanwhile go out, so that a command leaves on time even while the unit floods
// the socket. A batch's frames wake the decode loop once.
void CGDL90Base::handlePendingDatagrams() {
    DatagramSocket* socket = udpSocket;
    if (!socket)
        return;
    bool read = false;
    for (;;) {
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        int n;
        {
            DecoderWakeHold hold(*this);
            n = socket->Read(error);
            const TimeMs now = n > 0 ? Now() : 0;
            for (int i = 0; i < n; ++i) {
                ++counters.receivedDatagrams;
                if (socket->Truncated(i)) {
                    handleSocketError(QAbstractSocket::DatagramTooLargeError);
                    continue;
                }
                const QHostAddress& sender = socket->Sender(i);
                unsigned char* data = socket->Data(i);
                const int length = socket->Length(i);
                if (!AcceptDatagramFrom(sender, socket->SenderPort(i), data, length, now))
                    continue;
                // Dropped while a replay feeds the de-framer (datalog.cpp).
                ParseLiveBuffer(data, length);
                if (unitFrameQueued.exchange(false))
                    NoteUnitMessageFrom(sender, unitFrameAck.load());
            }
        }
        if (n < 0) {
            handleSocketError(error);
            // A refused earlier write is reported once by the system; reading goes on.
            if (error == QAbstractSocket::ConnectionRefusedError)
                continue;
            break;
        }
        if (n == 0)
            break;
        read = true;
        SocketThreadObj::RunPostedHere();
        if (udpSocket != socket) // reopened or released meanwhile
            return;
        if (n < DatagramSocket::kBatch)
            break;
    }
    if (read)
        socket->Rest();
    else
        socket->Listen();
}

void CGDL90Base::handleSocketError(QAbstractSocket::SocketError) {
    ++counters.socketErrors;
    qDebug("Socket error");
}

// From any thread: the write is handed to the socket thread, which is never held up by the
// window, so each attempt of a command leaves when it is made.
void CGDL90Base::SendUDPData(unsigned char* data, int length) {
    if (!peerKnown || !data || length <= 0)
        return;
    QByteArray bytes(reinterpret_cast<const char*>(data), length);
    QMutexLocker lock(&peerMutex);
    if (socketThread)
        socketThread->Post([this, bytes] { WriteDatagram(bytes); });
}

// On the socket thread, to the unit's address and port at the moment of writing.
void CGDL90Base::WriteDatagram(const QByteArray& bytes) {
    if (!udpSocket || !udpSocket->IsBound())
        return;
    QHostAddress address;
    quint16 port = 0;
    {
        QMutexLocker lock(&peerMutex);
        // The link may have gone to a sender that is not the unit since the command was made.
        if (!peerKnown)
            return;
        address = peerAddress;
        port = peerPort;
        sentSequence = CommandFrameSequence(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                            size_t(bytes.size()));
        sentAddress = address;
    }
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    if (!udpSocket->Write(bytes, address, port, error))
        handleSocketError(error);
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
        ReportCountersStep(now);
    }
}
