// vextral-sim as a child process for end-to-end tests: started towards a port on loopback, from
// the same local port as its predecessor (so that the receiver takes it for the same unit), with
// its log lines collected as they come and a clean stop that lets it write its flash dump.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class SimProcess {
public:
    QProcess process;
    QStringList lines;

    // Starts each of the unit's log lines with the time it was logged, in seconds since the
    // unit started; call before Start.
    void StampLineTimes() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_MESSAGE_PATTERN", "%{time process} %{message}");
        process.setProcessEnvironment(env);
    }

    // Local port of the last unit started; the next one reuses it.
    static quint16& LocalPort() {
        static quint16 port = 0;
        return port;
    }

    bool Start(quint16 hostPort, const QStringList& extra) {
        QStringList args{"--host",     "127.0.0.1", "--port", QString::number(hostPort),
                         "--scenario", "level",     "--rate", "20"};
        if (LocalPort())
            args << "--local-port" << QString::number(LocalPort());
        process.start(VEXTRAL_SIM_PATH, args + extra);
        if (!process.waitForStarted(5000))
            return false;
        const QStringList from = WaitFor("from port (\\d+)");
        if (from.isEmpty())
            return false;
        LocalPort() = quint16(from[1].toUInt());
        return true;
    }
    ~SimProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // SIGTERM: the unit writes its flash dump and its counts before it exits.
    bool Stop() {
        process.terminate();
        const bool done = process.waitForFinished(10000);
        Read();
        return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    void Read() {
        buffer += process.readAllStandardError();
        int end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(buffer.left(end));
            buffer.remove(0, end + 1);
        }
    }
    // The captures of the first line matching pattern, waiting up to timeoutMs for it.
    QStringList WaitFor(const QString& pattern, int timeoutMs = 5000) {
        const QRegularExpression re(pattern);
        QStringList captured;
        (void)QTest::qWaitFor(
            [&] {
                Read();
                for (const QString& line : lines) {
                    const QRegularExpressionMatch m = re.match(line);
                    if (m.hasMatch()) {
                        captured = m.capturedTexts();
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return captured;
    }
    int Count(const QString& pattern) {
        Read();
        return int(lines.filter(QRegularExpression(pattern)).size());
    }

private:
    QByteArray buffer;
};
