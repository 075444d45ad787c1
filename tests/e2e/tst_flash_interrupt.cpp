// The firmware upgrade interrupted at every command of its sequence, then run again: the real
// upgrade thread and command channel over loopback UDP, and the simulated unit in this process
// behind its own socket, so that each run can place one fault exactly. The upgrade's pauses
// advance the unit's clock instead of being slept, so the boot switch keeps its spacing as the
// unit sees it. After every interruption the unit must hold either the whole new image with its
// closing word, or no whole application and run its boot image, or its old application
// untouched; and the second upgrade must succeed.
#include "commandfixture.h"
#include "ahrsdata.h"
#include "commandframe.h"
#include "flashimage.h"
#include "flashupgrade.h"
#include "intelhex.h"
#include "simunit.h"

#include <QNetworkDatagram>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <sstream>

namespace {

// The unit's clock: real time plus the pauses the upgrade asked for.
QElapsedTimer unitClock;
std::atomic<qint64> pausedMs{0};

qint64 UnitNow() {
    return unitClock.elapsed() + pausedMs.load();
}

// The unit's time at its last tick.
std::atomic<qint64> tickedMs{-1};

// A pause lasts for the unit as long as asked; here only until the command before it is done
// and the unit has lived through the pause, its status messages with time to reach the receiver.
void AdvancingSleep(unsigned long ms) {
    QElapsedTimer waited;
    waited.start();
    // A real pause outlasts the command sent before it, acknowledged or given up.
    while (senderThreadBusy.load() && waited.elapsed() < 5000)
        QThread::msleep(1);
    const qint64 until = (pausedMs += qint64(ms)) + unitClock.elapsed();
    while (tickedMs.load() < until && waited.elapsed() < 10000)
        QThread::msleep(1);
    QThread::msleep(10);
}
void NoSleep(unsigned long) {}

enum class Fault {
    LostAck, // the command is carried out, its acknowledgement lost
    Silent,  // the command and everything for the next 600 ms is lost, both ways
    Restart, // the unit restarts as the command arrives, which is lost, and comes back on a new
             // port in whatever image its flash allows
    Closed,  // the application is gone right after sending the command
};
constexpr qint64 kSilentMs = 600;

// An image shaped like the application's own: a run in sector 4 whose last block carries a zero
// word after its end, and a run in sector 6 that ends inside a short last block. Seven blocks.
intelhex SmallImage() {
    intelhex image;
    for (unsigned long i = 0; i < 3 * 128 + 24; ++i)
        image.memory[0x08010000 + i] = static_cast<unsigned char>(i * 7 + 1);
    for (unsigned long i = 0; i < 2 * 128 + 8; ++i)
        image.memory[0x08040000 + i] = static_cast<unsigned char>(i * 13 + 5);
    return image;
}

// What the flash holds after a whole upgrade with that image.
std::map<unsigned long, unsigned char> UpgradedFlash() {
    std::map<unsigned long, unsigned char> flash = SmallImage().memory;
    for (unsigned long a = 0; a < 4; ++a) {
        flash[0x08010000 + 3 * 128 + 24 + a] = 0;
        flash[kFlashValidWordAddress + a] = static_cast<unsigned char>(a == 0 ? 2 : 0);
    }
    return flash;
}

} // namespace

class FlashInterruptTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString imagePath;
    std::unique_ptr<MessageLog> log;

    // The unit and its side of the link.
    std::unique_ptr<sim::SimUnit> unit;
    std::unique_ptr<QUdpSocket> socket;
    QTimer ticker;
    // The fault of this run.
    Fault fault = Fault::LostAck;
    int faultAt = 0; // the n-th command (retries not counted) of the run; 0 none
    int commands = 0;
    int lastSequence = -1;
    bool dropOutgoing = false;
    qint64 silentUntil = -1;
    bool hostGone = false;

    void OpenUnitSocket() {
        if (socket)
            socket.release()->deleteLater(); // possibly inside its own readyRead
        socket = std::make_unique<QUdpSocket>();
        QVERIFY(socket->bind(QHostAddress(QHostAddress::LocalHost), 0));
        QUdpSocket* s = socket.get();
        connect(s, &QUdpSocket::readyRead, this, [this, s] {
            while (s->hasPendingDatagrams()) {
                const QNetworkDatagram d = s->receiveDatagram();
                if (s == socket.get() && d.isValid())
                    Incoming(d);
            }
        });
    }

    bool Silent() const { return silentUntil >= 0 && UnitNow() < silentUntil; }

    void Outgoing(const QByteArray& datagram) {
        if (dropOutgoing || hostGone || Silent() || !socket)
            return;
        socket->writeDatagram(datagram, QHostAddress::LocalHost, pGDL->BoundPort());
    }

    void Incoming(const QNetworkDatagram& d) {
        if (hostGone || Silent())
            return;
        const QByteArray bytes = d.data();
        const sim::DecodedCommand c = sim::decodeCommandFrame(
            reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        if (c.error == sim::FrameError::None && c.record.sequence != lastSequence) {
            lastSequence = c.record.sequence;
            if (++commands == faultAt) {
                switch (fault) {
                case Fault::LostAck:
                    dropOutgoing = true;
                    unit->handleIncoming(bytes, d.senderAddress(), quint16(d.senderPort()));
                    dropOutgoing = false;
                    return;
                case Fault::Silent:
                    silentUntil = UnitNow() + kSilentMs;
                    return;
                case Fault::Restart:
                    unit->restart();
                    OpenUnitSocket();
                    return;
                case Fault::Closed:
                    unit->handleIncoming(bytes, d.senderAddress(), quint16(d.senderPort()));
                    // Nothing more goes either way, and the orphaned upgrade runs out at once.
                    hostGone = true;
                    SetCommandSleep(&NoSleep);
                    SetFlashSleep(&NoSleep);
                    return;
                }
            }
        }
        unit->handleIncoming(bytes, d.senderAddress(), quint16(d.senderPort()));
    }

    // One upgrade through the singleton's slot; true when it reported neither a failure nor an
    // unconfirmed restart. The upgrade's messages about failures go to *failures.
    bool Upgrade(int* blocks, QString* failures) {
        QSignalSpy failed(pAHRS, &AHRSData::flashFailedChanged);
        QSignalSpy completed(pAHRS, &AHRSData::flashCompletedChanged);
        log->Take();
        pAHRS->sendFirmware(imagePath);
        const bool ended = WaitFor([&] { return completed.count() > 0 && !flashThread; }, 120000);
        const bool idle = ChannelIdle(20000);
        const QStringList lines = log->Take();
        *blocks = lines.filter(QRegularExpression("^block ")).size();
        *failures =
            lines.filter(QRegularExpression("not acknowledged|stalled|Unable|Invalid")).join("; ");
        return ended && idle && failed.isEmpty() && !pAHRS->flashRestartUnconfirmed;
    }

    // Waits for a fresh AHRS status; the unit sends one a second of its time, which passes here
    // at once.
    bool UnitHeard() {
        pGDL->deviceInfoValid = false;
        pausedMs += 1000;
        return WaitFor([] { return pGDL->deviceInfoValid.load(); }, 10000);
    }

    // Which of the states allowed after an interruption the unit is in, or why it is in none.
    QString UnitState() const {
        const sim::SimFlash& flash = unit->flash();
        const bool boot = unit->state().imageRunning == 0;
        if (flash.applicationValid() && flash.written() == UpgradedFlash())
            return "upgraded";
        if (!flash.applicationValid())
            return boot ? "boot image, closing word unwritten"
                        : "application running without a whole application";
        if (flash.written().empty())
            return "old application";
        return "closing word over an incomplete image";
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        imagePath = dir.filePath("small.hex");
        {
            intelhex image = SmallImage();
            std::ostringstream text;
            text << image;
            QFile file(imagePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(text.str()));
        }
        pGDL = new CGDL90(0);
        QVERIFY(pGDL->OpenPort());
        pGDL->Start();
        pAHRS = new AHRSData(nullptr);
        log = std::make_unique<MessageLog>();
        unitClock.start();
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, this, [this] {
            if (unit) {
                const qint64 now = UnitNow();
                unit->tick(now);
                tickedMs = now;
            }
        });
        ticker.start();
    }
    void cleanup() {
        SetFlashSleep(nullptr);
        SetCommandSleep(nullptr);
        QVERIFY(ChannelIdle(20000));
        unit.reset();
    }
    void cleanupTestCase() {
        ticker.stop();
        socket.reset();
        log.reset();
    }

    // A fresh unit per row, in its application or left in its boot image by an earlier failed
    // upgrade, and one fault at the n-th command. From the application the commands are the boot
    // switch 2, 14, 15, 14 (1 to 4), the erases of sectors 3, 4 and 6 (5 to 7), seven blocks (8
    // to 14), the closing write (15) and command 15 (16); from the boot image the same without
    // the boot switch (1 to 12).
    void interruptedThenUpgraded_data() {
        QTest::addColumn<bool>("startInBoot");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("at");
        const struct {
            Fault fault;
            const char* name;
            bool fromBoot;
        } kinds[] = {{Fault::LostAck, "lost acknowledgement", true},
                     {Fault::Silent, "unit silent", false},
                     {Fault::Restart, "unit restarted", true},
                     {Fault::Closed, "application closed", true}};
        const auto phase = [](bool fromBoot, int n) -> QString {
            const int k = fromBoot ? n + 4 : n;
            if (k <= 4)
                return QString("boot switch command %1").arg(k);
            if (k <= 7)
                return QString("erase %1").arg(k - 4);
            if (k <= 14)
                return QString("block %1").arg(k - 7);
            return k == 15 ? QString("closing write") : QString("command 15");
        };
        for (const auto& kind : kinds) {
            for (int n = 1; n <= 16; ++n)
                QTest::addRow("%s at %s", kind.name, qPrintable(phase(false, n)))
                    << false << int(kind.fault) << n;
            if (kind.fromBoot) {
                for (int n = 1; n <= 12; ++n)
                    QTest::addRow("%s at %s, from the boot image", kind.name,
                                  qPrintable(phase(true, n)))
                        << true << int(kind.fault) << n;
            }
        }
    }
    void interruptedThenUpgraded() {
        QFETCH(bool, startInBoot);
        QFETCH(int, fault);
        QFETCH(int, at);
        sim::SimConfig config;
        config.scenario = sim::Scenario::Level;
        config.startInBoot = startInBoot;
        unit = std::make_unique<sim::SimUnit>(config);
        unit->setDatagramSink([this](const QByteArray& d) { Outgoing(d); });
        OpenUnitSocket();
        unit->tick(UnitNow()); // its schedule starts here
        this->fault = Fault(fault);
        faultAt = at;
        commands = 0;
        lastSequence = -1;
        silentUntil = -1;
        hostGone = false;
        SetFlashSleep(&AdvancingSleep);
        QVERIFY(UnitHeard());
        int blocks = 0;
        QString failures;
        const bool firstOk = Upgrade(&blocks, &failures);
        QVERIFY2(commands >= at, qPrintable(QString("only %1 commands").arg(commands)));
        const QString state = UnitState();
        QVERIFY2(state == "upgraded" || state == "boot image, closing word unwritten" ||
                     state == "old application",
                 qPrintable(state));
        // An upgrade that says it succeeded left the new application running; one that says only
        // the restart is unconfirmed left the whole image in the flash.
        if (firstOk)
            QVERIFY2(state == "upgraded" && unit->state().imageRunning == 1, qPrintable(state));
        if (pAHRS->flashRestartUnconfirmed)
            QCOMPARE(state, QString("upgraded"));

        // The application is started again if it was closed; the unit is as the fault left it.
        hostGone = false;
        faultAt = 0;
        SetCommandSleep(nullptr);
        SetFlashSleep(&AdvancingSleep);
        QVERIFY(ChannelIdle(20000));
        QVERIFY(UnitHeard());
        const bool secondOk = Upgrade(&blocks, &failures);
        // Command 15 has a single attempt of 100 ms, whose acknowledgement a loaded machine may
        // miss; the unit running its new application shows that the command arrived.
        QVERIFY2(secondOk || failures == "closing command not acknowledged",
                 qPrintable(UnitState() + ": " + failures));
        QCOMPARE(blocks, 7);
        QCOMPARE(UnitState(), QString("upgraded"));
        QCOMPARE(int(unit->state().imageRunning), 1);
    }
};

QTEST_GUILESS_MAIN(FlashInterruptTest)
#include "tst_flash_interrupt.moc"
