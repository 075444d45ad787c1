// Every tool run with its standard output on a full device ends with exit 1 and says why,
// whether it writes a help text, its version or its results; the same run to a working output
// succeeds.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class StandardOutputTest : public QObject {
    Q_OBJECT
private slots:
    void fullOutputFails_data();
    void fullOutputFails();
};

void StandardOutputTest::fullOutputFails_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // "HEX" stands for a file of one datagram
    for (const char* program : {"gdl90-inspect", "vextral-sim", "vextral-flash",
                                "vextral-screenshot"}) {
        QTest::newRow(qPrintable(QString("%1 --help").arg(program)))
            << program << QStringList{"--help"};
        QTest::newRow(qPrintable(QString("%1 --version").arg(program)))
            << program << QStringList{"--version"};
    }
    QTest::newRow("gdl90-inspect --hex") << "gdl90-inspect" << QStringList{"--hex", "HEX"};
}

void StandardOutputTest::fullOutputFails() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    const QString path = QStringLiteral(VEXTRAL_BIN_DIR "/") + program;
    if (!QFileInfo::exists(path))
        QSKIP("not built");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile hex(dir.filePath("datagram.hex"));
    QVERIFY(hex.open(QIODevice::WriteOnly));
    hex.write("00 11 22\n");
    hex.close();
    args.replaceInStrings(QRegularExpression("^HEX$"), hex.fileName());

    QProcess good;
    good.start(path, args);
    QVERIFY(good.waitForFinished(30000));
    QCOMPARE(good.exitCode(), 0);
    QVERIFY(!good.readAllStandardOutput().isEmpty());

    QProcess full;
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(path, args);
    QVERIFY(full.waitForFinished(30000));
    const QByteArray err = full.readAllStandardError();
    QCOMPARE(full.exitStatus(), QProcess::NormalExit);
    QVERIFY2(full.exitCode() == 1, err.constData());
    QVERIFY2(err.contains("cannot write to standard output"), err.constData());
}

QTEST_GUILESS_MAIN(StandardOutputTest)
#include "tst_standardoutput.moc"
