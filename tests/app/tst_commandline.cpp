// The executable's manners on a desktop: --help and --version answer and exit 0, anything else
// on the command line is a usage error (2), and a UDP port held by another program is named on
// standard error with the reason.
#include "application.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

namespace {
QString Program(const char* name) {
    return QStringLiteral(VEXTRAL_BIN_DIR "/") + QLatin1String(name);
}
} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // what standard output begins with
        QTest::addColumn<QString>("err"); // what standard error holds
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: VextralMoro\n" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: VextralMoro\n" << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "VextralMoro 1.0" << "";
        QTest::newRow("unknown option")
            << QStringList{"--port"} << 2 << "" << "unknown option --port";
        QTest::newRow("an argument") << QStringList{"main.qml"} << 2 << ""
                                     << "unknown option main.qml";
    }
    // None of these opens a window: each answers at once.
    void options() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess app;
        app.start(Program("VextralMoro"), args);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), exitCode);
        const QString stdoutText = QString::fromLocal8Bit(app.readAllStandardOutput());
        const QString stderrText = QString::fromLocal8Bit(app.readAllStandardError());
        if (out.isEmpty())
            QCOMPARE(stdoutText, QString());
        else
            QVERIFY2(stdoutText.startsWith(out), qPrintable(stdoutText));
        if (err.isEmpty())
            QCOMPARE(stderrText, QString());
        else
            QVERIFY2(stderrText.contains(err), qPrintable(stderrText));
    }

    void portProblem() {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::Any, 0, QUdpSocket::DontShareAddress));
        const quint16 port = holder.localPort();
        QCOMPARE(PortBindProblem(port),
                 QString("UDP port %1 is in use by another program").arg(port));
        holder.close();
        QCOMPARE(PortBindProblem(port), QString());
    }

    // The application started as VextralMoro starts it, on a port another program holds.
    void portInUseIsReported() {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::Any, 0, QUdpSocket::DontShareAddress));
        const quint16 port = holder.localPort();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess app;
        app.start(Program("vextral-screenshot"),
                  {dir.filePath("shot.png"), "300", QString::number(port)});
        QVERIFY(app.waitForFinished(20000));
        const QString stderrText = QString::fromLocal8Bit(app.readAllStandardError());
        QVERIFY2(stderrText.contains(
                     QString("UDP port %1 is in use by another program\n").arg(port)),
                 qPrintable(stderrText));
        QCOMPARE(app.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
