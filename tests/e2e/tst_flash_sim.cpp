// The firmware upgrade end to end: the AHRS singleton, the real command channel and receiver,
// and vextral-sim as the unit with its boot image and simulated flash, on loopback and the real
// clock (only the boot switch's long pauses are shortened, where a test says so).
#include "commandfixture.h"
#include "ahrsdata.h"
#include "flashimage.h"
#include "flashupgrade.h"
#include "intelhex.h"
#include "simprocess.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sstream>

namespace {
const QString kResourceImage = QStringLiteral(":/firmware/Test1.hex");

intelhex ReadHex(const QString& path) {
    intelhex image;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        std::istringstream in(file.readAll().toStdString());
        in >> image;
    }
    return image;
}

void ShortSleep(unsigned long ms) {
    QThread::msleep(ms / 5);
}
} // namespace

class FlashSimTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<MessageLog> log;
    std::unique_ptr<SimProcess> sim;
    int run = 0;

    QString DumpPath() const { return dir.filePath(QString("dump%1.hex").arg(run)); }

    void StartUnit(QStringList extra) {
        ++run;
        sim = std::make_unique<SimProcess>();
        extra << "--flash-dump" << DumpPath();
        QVERIFY(sim->Start(pGDL->BoundPort(), extra));
        pGDL->deviceInfoValid = false;
        QTRY_VERIFY_WITH_TIMEOUT(pGDL->deviceInfoValid.load(), 10000);
    }

    struct Outcome {
        int failed = 0;    // flashFailedChanged during this upgrade
        int completed = 0; // flashCompletedChanged
        QStringList debug;
    };
    // One upgrade through the singleton's slot, waited for until the thread has been disposed of.
    Outcome Upgrade(const QString& image, int timeoutMs = 60000) {
        Outcome o;
        QSignalSpy failed(pAHRS, &AHRSData::flashFailedChanged);
        QSignalSpy completed(pAHRS, &AHRSData::flashCompletedChanged);
        log->Take();
        pAHRS->sendFirmware(image);
        WaitFor([&] { return completed.count() > 0 && !flashThread; }, timeoutMs);
        o.failed = failed.count();
        o.completed = completed.count();
        o.debug = log->Take();
        return o;
    }

    // The dump holds exactly the image, the closing word 2 at 0x0800C000 and the zero word that
    // ends the image's first run.
    void CheckDumpIsTheImage() {
        QVERIFY(sim->Stop());
        const intelhex dump = ReadHex(DumpPath());
        QCOMPARE(dump.errorCount, 0ul);
        intelhex expected = ReadHex(kResourceImage);
        for (unsigned long a = 0; a < 4; ++a) {
            expected.memory[0x0800C000 + a] = a == 0 ? 2 : 0;
            expected.memory[0x08013318 + a] = 0;
        }
        QCOMPARE(dump.memory.size(), expected.memory.size());
        QVERIFY(dump.memory == expected.memory);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        pGDL = new CGDL90(0);
        QVERIFY(pGDL->OpenPort());
        pGDL->Start();
        pAHRS = new AHRSData(nullptr);
        log = std::make_unique<MessageLog>();
    }
    void cleanup() {
        SetFlashSleep(nullptr);
        QVERIFY(ChannelIdle(10000));
        sim.reset();
    }
    void cleanupTestCase() { log.reset(); }

    // From the application: the boot switch on the real clock, the erases, 459 blocks, the
    // closing word, command 15, and the unit back in its application with the image in its flash.
    void wholeUpgradeFromTheApplication() {
        StartUnit({});
        QCOMPARE(pGDL->bootMode.load(), 1);
        const Outcome o = Upgrade(kResourceImage);
        QCOMPARE(o.failed, 0);
        QCOMPARE(o.completed, 1);
        QVERIFY(pAHRS->flashCompleted);
        QVERIFY(!pAHRS->flashFailed);
        QVERIFY(o.debug.contains("Running boot, sending flash erase"));
        QCOMPARE(o.debug.filter(QRegularExpression("^block [0-9A-F]+ \\d+$")).size(), 459);
        QVERIFY(o.debug.contains("block 8013300 7"));
        QVERIFY(o.debug.contains("block 804B180 2"));
        QVERIFY(!o.debug.contains("No ack "));
        QCOMPARE(pAHRS->flashProgress, 1.0f);
        QCOMPARE(sim->Count("command 2 seq"), 1);
        QCOMPARE(sim->Count("boot switch complete: the unit runs its boot image"), 1);
        QCOMPARE(sim->Count("sector \\d+ erased"), 3);
        QCOMPARE(sim->Count("application whole: the unit starts its application"), 1);
        pGDL->deviceInfoValid = false;
        QTRY_VERIFY_WITH_TIMEOUT(pGDL->deviceInfoValid.load(), 5000);
        QCOMPARE(pGDL->bootMode.load(), 1);
        CheckDumpIsTheImage();
    }

    // A unit already in its boot image gets no boot-switch command; a lost acknowledgement is
    // made good by the channel's retry and writes nothing twice.
    void startsInTheBootImage() {
        StartUnit({"--start-in-boot", "--lose-write-ack", "200"});
        QCOMPARE(pGDL->bootMode.load(), 0);
        const Outcome o = Upgrade(kResourceImage);
        QCOMPARE(o.failed, 0);
        QCOMPARE(o.completed, 1);
        QCOMPARE(sim->Count("command (2|14) seq"), 0);
        QCOMPARE(sim->Count("acknowledgement lost"), 1);
        QVERIFY(sim->Count("retry of the last command") >= 1);
        QCOMPARE(sim->Count("refused"), 0);
        CheckDumpIsTheImage();
    }

    // A unit that will not leave its application: eight attempts, then the failure; nothing is
    // erased. The pauses run 5 times faster.
    void unitRefusesTheBootImage() {
        StartUnit({"--refuse-boot"});
        SetFlashSleep(&ShortSleep);
        const Outcome o = Upgrade(kResourceImage);
        QCOMPARE(o.failed, 1);
        QCOMPARE(o.completed, 1);
        QVERIFY(o.debug.contains("Unable to switch to boot image"));
        QVERIFY2(sim->Count("command 2 seq") == 8, qPrintable(sim->lines.join('\n')));
        QCOMPARE(sim->Count("boot switch complete, refused"), 0); // too fast to complete
        QCOMPARE(sim->Count("command 1[23] seq"), 0);
        QVERIFY(sim->Stop());
    }

    // A unit that stops acknowledging mid-image: the stalled block is named, no closing write and
    // no command 15 follow, the unit stays in its boot image, and the next upgrade succeeds.
    void stalledUpgradeLeavesTheBootImageReady() {
        StartUnit({"--start-in-boot", "--stall-after-writes", "100", "--stall-ms", "6000"});
        const Outcome first = Upgrade(kResourceImage);
        QCOMPARE(first.failed, 1);
        QCOMPARE(first.completed, 1);
        QVERIFY2(first.debug.contains("flash stalled at 8013200"),
                 qPrintable(first.debug.filter("stalled").join('\n')));
        QCOMPARE(first.debug.filter(QRegularExpression("^block ")).size(), 101);
        QCOMPARE(sim->Count("args \\[134266880, 1, 2\\]"), 0);
        QCOMPARE(sim->Count("command 15 seq"), 0);
        pGDL->deviceInfoValid = false;
        QTRY_VERIFY_WITH_TIMEOUT(pGDL->deviceInfoValid.load(), 5000);
        QCOMPARE(pGDL->bootMode.load(), 0);

        // The stall ends 6 s after the 100th write; the upgrade gave up after about 4 s.
        QTest::qWait(3000);
        const Outcome second = Upgrade(kResourceImage);
        QCOMPARE(second.failed, 0);
        QCOMPARE(second.completed, 1);
        QVERIFY(second.debug.contains("Running boot, sending flash erase"));
        CheckDumpIsTheImage();
    }

    // An image the upgrade refuses, or cannot open, sends nothing and still ends the page.
    void refusedImageSendsNothing_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("message");
        QFile resource(kResourceImage);
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QByteArray image = resource.readAll();
        // The last checksum digit of the first data record changed.
        QByteArray broken = image;
        const int digit = broken.indexOf('\n', broken.indexOf("\n:10") + 1) - 1;
        broken[digit] = broken[digit] == '0' ? '1' : '0';
        QTest::newRow("a checksum error") << broken << "Invalid firmware image %1";
        QTest::newRow("no data") << QByteArray(":00000001FF\n") << "Invalid firmware image %1";
        QTest::newRow("bytes in sector 5")
            << QByteArray(":020000040802F0\n:0400000001020304F2\n:00000001FF\n")
            << "Invalid firmware image %1";
        QTest::newRow("no such file") << QByteArray() << "Can't open firmware file %1";
    }
    void refusedImageSendsNothing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        StartUnit({"--start-in-boot"});
        const QString path = dir.filePath(QString("image%1.hex").arg(run));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const Outcome o = Upgrade(path, 10000);
        QCOMPARE(o.failed, 1);
        QCOMPARE(o.completed, 1);
        QVERIFY2(o.debug.contains(message.arg(path)), qPrintable(o.debug.join('\n')));
        QTest::qWait(300);
        QCOMPARE(sim->Count("command \\d+ seq"), 0);
        QVERIFY(sim->Stop());
    }
};

QTEST_GUILESS_MAIN(FlashSimTest)
#include "tst_flash_sim.moc"
