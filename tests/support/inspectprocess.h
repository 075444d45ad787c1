// Starts gdl90-inspect listening beside the simulated unit on a free UDP port.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// Starts `tool --listen 0 extraArgs...` and returns the port it names on standard error, or 0
// if none was named within 10 s. What it wrote to standard error meanwhile goes to `err`.
inline quint16 StartListeningInspect(QProcess& inspect, const QString& tool,
                                     const QStringList& extraArgs, QByteArray* err) {
    inspect.start(tool, QStringList{"--listen", "0"} + extraArgs);
    if (!inspect.waitForStarted(10000))
        return 0;
    const QRegularExpression listening("listening on UDP port (\\d+)");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        inspect.waitForReadyRead(200);
        *err += inspect.readAllStandardError();
        const auto match = listening.match(QString::fromUtf8(*err));
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
    }
    return 0;
}
