// vextral-flash as a technician runs it: --check on the image in the resources and on broken
// copies, usage errors, and whole runs against vextral-sim on loopback with their exit codes.
#include "simprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {
// The default exit code of -1 stands for a run that did not start, timed out or crashed, so it
// matches none of the codes the tests expect.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Output that is not one JSON object gives an empty object, so a later lookup fails its
    // comparison instead of crashing the test.
    QJsonObject json() const { return QJsonDocument::fromJson(out.trimmed()).object(); }
};

// Runs the tool to its end and collects both outputs. A run that fails to start or outlasts
// timeoutMs comes back as a default Run with empty outputs.
Run Flash(const QStringList& args, int timeoutMs = 60000) {
    QProcess p;
    p.start(VEXTRAL_FLASH_PATH, args);
    Run r;
    // The event loop runs meanwhile, so that the simulated unit's log is read as it comes.
    if (!p.waitForStarted(5000) ||
        !QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // QProcess's exit code means something only after a normal exit, so a crash is mapped to -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Port 0 lets the kernel pick a free port. The socket closes on return, which releases the port
// for the tool under test.
quint16 FreeUdpPort() {
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::AnyIPv4), quint16(0));
    return s.localPort();
}

const QString kImage = QStringLiteral(VEXTRAL_SOURCE_DIR "/firmware/Test1.hex");
} // namespace

// All tests share one temporary directory, removed with the object. Two of them rely on
// missing.hex being absent from it, so no test may create that name.
class VextralFlashTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void checkTheImageInTheResources() {
        const Run r = Flash({"--check", kImage});
        QCOMPARE(r.exitCode, 0);
        // json() would also parse a document spread over several lines; this count is what holds
        // the tool to a single one.
        QCOMPARE(r.out.count('\n'), 1);
        const QJsonObject o = r.json();
        QCOMPARE(o["records"].toInt(), 3663);
        QCOMPARE(o["bytes"].toInt(), 58528);
        QCOMPARE(o["blocks"].toInt(), 459);
        // Range ends are inclusive: 0x3318 + 0xB188 is 13080 + 45448 = 58528, the byte count
        // above. The parentheses around the array keep the macro from splitting it at its commas.
        QCOMPARE(o["ranges"].toArray(), (QJsonArray{QJsonArray{"0x08010000", "0x08013317"},
                                                    QJsonArray{"0x08040000", "0x0804B187"}}));
        QCOMPARE(o["sectors"].toArray(), (QJsonArray{4, 6}));
        QCOMPARE(o["start"].toString(), QString("0x08010189"));
        QCOMPARE(o["errors"].toArray(), QJsonArray());
        QCOMPARE(o["warnings"].toArray(), QJsonArray());
        QCOMPARE(o["accepted"].toBool(), true);
    }

    // A changed checksum on line 2: the decoder's error by number and text, and a refusal.
    void checkABrokenCopy() {
        QFile source(kImage);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = source.readAll().split('\n');
        QByteArray& line = lines[1];
        // Drops the record mark and decodes the rest; the last byte is the record's checksum.
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        // The decoder's message gives the plain sum modulo 256 of the bytes before the checksum,
        // not the two's complement that the record stores. With a sum of 0x0A the stored checksum
        // is 0xF6, the altered one 0xF7, and the message reads "calculated 0x0A expected 0xF7".
        quint8 sum = 0;
        for (int i = 0; i + 1 < bytes.size(); ++i)
            sum += quint8(bytes[i]);
        // Flipping one bit always gives a value other than the stored one.
        const quint8 wrong = quint8(bytes.back()) ^ 0x01;
        // Overwrites the last two characters, so the line must end with its checksum and not with
        // a carriage return. The padding keeps a value below 0x10 at two digits.
        line = line.left(line.size() - 2) + QByteArray::number(wrong, 16).rightJustified(2, '0');
        // And a line without its record mark further on: a warning.
        lines[5] = lines[5].mid(1);
        const QString path = dir.filePath("broken.hex");
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(lines.join('\n'));
        broken.close();

        const Run r = Flash({"--check", path});
        QCOMPARE(r.exitCode, 1);
        const QJsonObject o = r.json();
        // Only the digits are put in upper case; doing it to the whole text would also turn "0x"
        // into "0X".
        const QString expected = QString("Checksum error @ line 2; calculated 0x%1 expected 0x%2")
                                     .arg(QString("%1").arg(sum, 2, 16, QChar('0')).toUpper())
                                     .arg(QString("%1").arg(wrong, 2, 16, QChar('0')).toUpper());
        QCOMPARE(QJsonDocument(o["errors"].toArray()).toJson(QJsonDocument::Compact),
                 QJsonDocument(QJsonArray{QJsonObject{{"number", 1}, {"text", expected}}})
                     .toJson(QJsonDocument::Compact));
        QCOMPARE(o["warnings"].toArray(),
                 (QJsonArray{QJsonObject{
                     {"number", 1}, {"text", "Line without record mark ':' found @ line 6"}}}));
        // The two damaged lines together cost 16 bytes.
        QCOMPARE(o["bytes"].toInt(), 58528 - 16);
        QCOMPARE(o["accepted"].toBool(), false);
        QCOMPARE(o["problem"].toString(), QString("the image decoded with 1 error"));

        // A file that cannot be opened gives 1, like a refused image, and not the 2 of a usage
        // error.
        QCOMPARE(Flash({"--check", dir.filePath("missing.hex")}).exitCode, 1);
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{"--bogus"};
        QTest::newRow("argument") << QStringList{"image.hex"};
        QTest::newRow("port 0") << QStringList{"--port", "0"};
        QTest::newRow("port not a number") << QStringList{"--port", "x"};
        QTest::newRow("no value") << QStringList{"--image"};
        // Each option is valid alone; it is the combination that is refused.
        QTest::newRow("check and port") << QStringList{"--check", kImage, "--port", "1234"};
        QTest::newRow("wait 0") << QStringList{"--wait", "0"};
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        const Run r = Flash(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains("vextral-flash: "));
    }

    void help() {
        const Run r = Flash({"--help"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("--check FILE"));
        QVERIFY(r.out.contains("--image FILE"));
        QVERIFY(r.out.contains("3 the image was written"));
    }

    // Whole runs against the simulated unit: done, a unit that answers nothing, no unit at all.
    void flashTheUnit_data() {
        // An empty list also shortens the tool's wait for a unit to 1 s.
        QTest::addColumn<QStringList>("sim"); // empty: no unit
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("problem"); // in the JSON line; empty: none there
        QTest::newRow("done") << QStringList{"--start-in-boot"} << 0 << "done"
                              << "Running boot, sending flash erase" << "";
        QTest::newRow("no acknowledgement")
            << QStringList{"--start-in-boot", "--never-ack"} << 1 << "failed"
            << "erase of sector 3 not acknowledged" << "erase of sector 3 not acknowledged";
        QTest::newRow("no unit") << QStringList() << 1 << "failed"
                                 << "no unit heard" << "no unit heard";
        // The image's 459 blocks and the closing word are acknowledged, command 15 is not.
        QTest::newRow("restart unconfirmed")
            << QStringList{"--start-in-boot", "--stall-after-writes", "460", "--stall-ms", "0"}
            << 3 << "restart-unconfirmed" << "closing command not acknowledged"
            << "did not confirm its restart";
    }
    void flashTheUnit() {
        QFETCH(QStringList, sim);
        QFETCH(int, exitCode);
        QFETCH(QString, result);
        QFETCH(QString, message);
        QFETCH(QString, problem);
        const quint16 port = FreeUdpPort();
        // If a check below returns early, the destructor kills the unit.
        SimProcess unit;
        if (!sim.isEmpty())
            QVERIFY(unit.Start(port, sim));
        const Run r =
            Flash({"--port", QString::number(port), "--wait", sim.isEmpty() ? "1" : "15"});
        QVERIFY2(r.exitCode == exitCode, r.err.right(500).constData());
        QCOMPARE(r.out.count('\n'), 1);
        QCOMPARE(r.json()["result"].toString(), result);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.right(2000).constData());
        // An empty expected text is contained in any string, so the next check proves nothing for
        // the "done" row; this one makes sure the key is absent there.
        QCOMPARE(r.json().contains("problem"), !problem.isEmpty());
        QVERIFY2(r.json()["problem"].toString().contains(problem), r.out.constData());
        // Both codes mean that the whole image was written, so progress must be complete even when
        // the restart was not confirmed.
        if (exitCode == 0 || exitCode == 3) {
            QCOMPARE(r.json()["progress"].toDouble(), 1.0);
            QVERIFY(r.err.contains("100%"));
        }
        // The unit may log this only after the tool has exited, hence the wait. Lines logged
        // earlier are searched too.
        if (exitCode == 0)
            QVERIFY(!unit.WaitFor("application whole: the unit starts its application").isEmpty());
        if (exitCode == 3) {
            QVERIFY(r.json()["problem"].toString().contains("power-cycle"));
            QVERIFY(!unit.WaitFor("flash write 460 done: the unit stops acknowledging").isEmpty());
        }
        if (!sim.isEmpty())
            QVERIFY(unit.Stop());
    }

    // The image is opened and checked before the unit is waited for: with no unit on the port,
    // a refused image ends the run with its own reason, never with "no unit heard".
    void refusedImageEndsBeforeTheWait_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("problem");
        QTest::newRow("cut at a record boundary") << "cut.hex" << "no end-of-file record";
        QTest::newRow("missing") << "missing.hex" << "cannot open the image";
    }
    void refusedImageEndsBeforeTheWait() {
        QFETCH(QString, file);
        QFETCH(QString, problem);
        QFile source(kImage);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = source.readAll().split('\n');
        QFile cut(dir.filePath("cut.hex"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // Whole lines are kept and the final newline, which join leaves out, is put back, so the
        // missing end-of-file record is the only damage.
        cut.write(lines.mid(0, 200).join('\n') + '\n');
        cut.close();

        const QString path = dir.filePath(file);
        // The wait of 3600 s is far beyond Flash's limit of 60 s: a tool that waited for the unit
        // first would be killed and fail on exit code -1.
        const Run r = Flash({"--image", path, "--port", QString::number(FreeUdpPort()), "--wait",
                             "3600"});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out.count('\n'), 1);
        QCOMPARE(r.json()["result"].toString(), QString("failed"));
        QCOMPARE(r.json()["image"].toString(), path);
        QVERIFY2(r.json()["problem"].toString().contains(problem), r.out.constData());
        QVERIFY(!r.err.contains("waiting for the unit"));
    }
};

// Needs no display, but still creates the application object whose event loop qWaitFor runs.
QTEST_GUILESS_MAIN(VextralFlashTest)
#include "tst_vextral_flash.moc"
