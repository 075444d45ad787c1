// The upgrade's sequence against a plain socket as the unit, which decides command by command
// whether to acknowledge: the commands in their order, each pause the upgrade asks for (counted,
// not slept), and the outcome. A pause stands for the time in which the unit's status messages
// arrive; the table says what they report.
#include "commandfixture.h"
#include "ahrsdata.h"
#include "commandcounters.h"
#include "flashupgrade.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
QMutex pausesMutex;
QVector<int> pauses;
std::atomic<bool> statusInPauses{false};
std::atomic<int> bootAfterPauses{0}; // the unit runs its boot image from this pause on; 0 never

// A pause lasts at least a second, far longer than a command's single attempt, so the command
// given before it has had its answer (or its time) when the pause ends: the pause lasts until
// the channel is free again.
void CountingSleep(unsigned long ms) {
    int count;
    {
        QMutexLocker lock(&pausesMutex);
        pauses.append(int(ms));
        count = pauses.size();
    }
    QElapsedTimer waited;
    waited.start();
    while (senderThreadBusy.load() && waited.elapsed() < 10000)
        QThread::usleep(200);
    if (bootAfterPauses > 0 && count >= bootAfterPauses)
        pGDL->bootMode = 0;
    if (statusInPauses)
        pGDL->deviceInfoValid = true;
}

QVector<int> Repeat(const QVector<int>& part, int times) {
    QVector<int> out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}
QStringList Repeat(const QStringList& part, int times) {
    QStringList out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

const QVector<int> kSwitchPauses{1500, 1500, 1500, 1500, 2000};
const QStringList kSwitch{"2", "14", "15 0", "14"};
// 130 bytes from 0x08010000: a block of 32 words, then one of 1 word.
const QStringList kWrite{"12 18",        "12 20",          "12 30",     "13 8010000 32",
                         "13 8010080 1", "13 800C000 1 2", "15 800C000"};
} // namespace

class FlashUpgradeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CommandChannelFixture> fixture;
    QString imagePath;

private slots:
    void initTestCase() {
        fixture = std::make_unique<CommandChannelFixture>(false);
        QVERIFY(fixture->Start());
        imagePath = fixture->settingsDir.filePath("small.hex");
        QFile file(imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(":020000040801F1\n");
        for (int line = 0; line < 9; ++line) {
            const int n = line < 8 ? 16 : 2;
            QByteArray record = QByteArray(1, char(n)) + char(0) + char(line * 16) + char(0);
            for (int i = 0; i < n; ++i)
                record.append(char(line * 16 + i));
            quint8 sum = 0;
            for (char c : record)
                sum += quint8(c);
            record.append(char(-sum));
            file.write(":" + record.toHex().toUpper() + "\n");
        }
        file.write(":00000001FF\n");
        SetFlashSleep(&CountingSleep);
    }
    void cleanupTestCase() {
        SetFlashSleep(nullptr);
        QVERIFY(ChannelIdle());
        fixture.reset();
    }

    void sequence_data() {
        QTest::addColumn<bool>("status");   // status messages arrive
        QTest::addColumn<int>("bootMode");  // what they report at first
        QTest::addColumn<int>("bootAfter"); // pause from which they report the boot image
        QTest::addColumn<QVector<int>>("unacknowledged"); // indexes of the commands left unanswered
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QVector<int>>("pauses");
        QTest::addColumn<QString>("failure"); // the debug message that ends it, or empty
        // Ended with the image written but its restart unconfirmed, rather than failed.
        QTest::addColumn<bool>("unconfirmed");

        QTest::newRow("boot image from the start")
            << true << 0 << 0 << QVector<int>() << kWrite << QVector<int>{1500} << "" << false;
        QTest::newRow("switched on the first attempt")
            << true << 1 << 4 << QVector<int>() << kSwitch + kWrite
            << kSwitchPauses + QVector<int>{1500} << "" << false;
        QTest::newRow("no status message at all")
            << false << 1 << 0 << QVector<int>() << QStringList() << Repeat({2000}, 8)
            << "Unable to switch to boot image" << false;
        QTest::newRow("a unit that stays in its application")
            << true << 1 << 0 << QVector<int>() << Repeat(kSwitch, 8) << Repeat(kSwitchPauses, 8)
            << "Unable to switch to boot image" << false;
        QTest::newRow("erase of sector 3 unanswered")
            << true << 0 << 0 << QVector<int>{0} << QStringList(kWrite.mid(0, 1)) << QVector<int>()
            << "erase of sector 3 not acknowledged" << false;
        QTest::newRow("erase of sector 6 unanswered")
            << true << 0 << 0 << QVector<int>{2} << QStringList(kWrite.mid(0, 3)) << QVector<int>()
            << "erase of sector 6 not acknowledged" << false;
        QTest::newRow("first block unanswered: nothing after it")
            << true << 0 << 0 << QVector<int>{3} << QStringList(kWrite.mid(0, 4)) << QVector<int>()
            << "flash stalled at 8010000" << false;
        QTest::newRow("last block unanswered: no closing word")
            << true << 0 << 0 << QVector<int>{4} << QStringList(kWrite.mid(0, 5)) << QVector<int>()
            << "flash stalled at 8010080" << false;
        QTest::newRow("closing write unanswered")
            << true << 0 << 0 << QVector<int>{5} << kWrite << QVector<int>{1500}
            << "closing write at 800C000 not acknowledged" << false;
        QTest::newRow("command 15 unanswered")
            << true << 0 << 0 << QVector<int>{6} << kWrite << QVector<int>{1500}
            << "closing command not acknowledged" << true;
        QTest::newRow("closing write and command 15 unanswered")
            << true << 0 << 0 << QVector<int>{5, 6} << kWrite << QVector<int>{1500}
            << "closing write at 800C000 not acknowledged" << false;
    }
    void sequence() {
        QFETCH(bool, status);
        QFETCH(int, bootMode);
        QFETCH(int, bootAfter);
        QFETCH(QVector<int>, unacknowledged);
        QFETCH(QString, failure);
        QFETCH(bool, unconfirmed);
        {
            QMutexLocker lock(&pausesMutex);
            pauses.clear();
        }
        statusInPauses = status;
        bootAfterPauses = bootAfter;
        fixture->unit.gdl.deviceInfoValid = status;
        fixture->unit.gdl.bootMode = bootMode;
        fixture->log->Take();

        FlashUpgradeThread thread(fixture->ahrs.get(), imagePath);
        QVERIFY(thread.firmwareFile.open(QIODevice::ReadOnly));
        std::atomic<int> failed{0};
        std::atomic<int> restartUnconfirmed{0};
        QString problem;
        std::atomic<float> progress{0};
        connect(
            &thread, &FlashUpgradeThread::flashFailed, this, [&] { ++failed; },
            Qt::DirectConnection);
        connect(
            &thread, &FlashUpgradeThread::flashProblem, this,
            [&](const QString& p) { problem = p; }, Qt::DirectConnection);
        connect(
            &thread, &FlashUpgradeThread::flashRestartUnconfirmed, this,
            [&] { ++restartUnconfirmed; }, Qt::DirectConnection);
        connect(
            &thread, &FlashUpgradeThread::flashProgress, this, [&](float p) { progress = p; },
            Qt::DirectConnection);
        const uint32_t sentBefore = commandCounters.sent.load();
        thread.start();

        // Every command the upgrade gave is received, however late its datagram leaves the
        // socket thread: until the upgrade has ended, its last command is done, and as many
        // commands have arrived as were sent.
        QStringList commands;
        int lastSequence = -1;
        QElapsedTimer receiving;
        receiving.start();
        while (!thread.isFinished() || senderThreadBusy.load() ||
               uint32_t(commands.size()) < commandCounters.sent.load() - sentBefore ||
               fixture->unit.HasPending()) {
            if (receiving.elapsed() > 60000)
                break;
            const UnitCommand c = fixture->unit.Receive(20);
            if (c.id < 0 || c.sequence == lastSequence)
                continue; // nothing, or the next attempt of the same command
            lastSequence = c.sequence;
            QString line = QString::number(c.id);
            if (c.id == 12 || c.id == 13 || c.id == 15)
                line += QString(" %1").arg(uint(c.args[0]), 0, 16).toUpper();
            if (c.id == 13)
                line += " " + QString::number(c.args[1]);
            if (c.id == 13 && c.args[0] == 0x0800C000)
                line += " " + QString::number(c.args[2]);
            if (!unacknowledged.contains(commands.size()))
                fixture->unit.Acknowledge(c.sequence);
            commands << line;
        }
        QVERIFY(thread.wait(1000));
        QVERIFY(ChannelIdle(10000));
        QVERIFY2(uint32_t(commands.size()) == commandCounters.sent.load() - sentBefore,
                 qPrintable(QString("%1 commands arrived of %2 sent")
                                .arg(commands.size())
                                .arg(commandCounters.sent.load() - sentBefore)));
        while (fixture->unit.HasPending())
            fixture->unit.Receive(0);

        QTEST(commands, "commands");
        {
            QMutexLocker lock(&pausesMutex);
            QTEST(pauses, "pauses");
        }
        const QStringList debug = fixture->log->Take();
        QCOMPARE(failed.load(), failure.isEmpty() || unconfirmed ? 0 : 1);
        QCOMPARE(restartUnconfirmed.load(), unconfirmed ? 1 : 0);
        // A failure names its reason, the same words as its debug message.
        if (!failure.isEmpty() && !unconfirmed)
            QCOMPARE(problem, failure);
        if (unconfirmed)
            QVERIFY2(problem.contains("power-cycle"), qPrintable(problem));
        if (!failure.isEmpty())
            QVERIFY2(debug.contains(failure), qPrintable(debug.join('\n')));
        // The last block's padding word counts as sent, yet the progress stops at 1.
        if (commands.contains("13 8010080 1"))
            QCOMPARE(progress.load(), 1.0f);
        QCOMPARE(debug.contains("Running boot, sending flash erase"), commands.contains("12 18"));
    }

    // A file cut at a record boundary decodes without an error; the upgrade refuses it before
    // the unit hears anything, and says why.
    void imageCutShortSendsNothing() {
        const QString cut = fixture->settingsDir.filePath("cut.hex");
        {
            QFile in(imagePath), out(cut);
            QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
            QList<QByteArray> lines = in.readAll().split('\n');
            QVERIFY(lines.size() > 5);
            out.write(lines.mid(0, 5).join('\n') + '\n');
        }
        fixture->unit.gdl.deviceInfoValid = true;
        fixture->unit.gdl.bootMode = 0;
        fixture->log->Take();
        FlashUpgradeThread thread(fixture->ahrs.get(), cut);
        QVERIFY(thread.firmwareFile.open(QIODevice::ReadOnly));
        QSignalSpy failed(&thread, &FlashUpgradeThread::flashFailed);
        QSignalSpy problem(&thread, &FlashUpgradeThread::flashProblem);
        thread.Upgrade();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(problem.count(), 1);
        QVERIFY2(problem[0][0].toString().contains("end-of-file"),
                 qPrintable(problem[0][0].toString()));
        QVERIFY(fixture->log->Take().contains("Invalid firmware image " + cut));
        QCOMPARE(fixture->unit.Receive(300).id, -1);
        QVERIFY(!fixture->unit.HasPending());
    }
};

QTEST_GUILESS_MAIN(FlashUpgradeTest)
#include "tst_flashupgrade.moc"
