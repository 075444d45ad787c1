// Starts gdl90-inspect listening beside the simulated unit on a free UDP port, runs the unit
// towards it, and reads the state the tool prints on the way out.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>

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

// Runs the simulated unit `simPath` towards 127.0.0.1:port with simArgs until it exits, then stops
// `inspect`, which prints its final state on the way out. Empty when both ended with exit code
// 0; otherwise what went wrong.
inline QString RunUnitThenStopInspect(QProcess& inspect, const QString& simPath, quint16 port,
                                      const QStringList& simArgs) {
    QProcess unit;
    unit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    unit.start(simPath,
               QStringList{"--host", "127.0.0.1", "--port", QString::number(port)} + simArgs);
    if (!unit.waitForStarted(10000))
        return QStringLiteral("the unit did not start");
    if (!unit.waitForFinished(30000))
        return QStringLiteral("the unit did not finish within 30 s");
    if (unit.exitCode() != 0)
        return QStringLiteral("the unit exited with %1").arg(unit.exitCode());
    inspect.terminate();
    if (!inspect.waitForFinished(10000))
        return QStringLiteral("gdl90-inspect did not finish within 10 s");
    if (inspect.exitCode() != 0)
        return QStringLiteral("gdl90-inspect exited with %1").arg(inspect.exitCode());
    return QString();
}

// The state of a tool run without --events: its standard output is that one JSON line. Empty
// when it is, with the state in `state`; otherwise what is wrong.
inline QString ReadStateLine(QProcess& inspect, QJsonObject* state) {
    const QList<QByteArray> lines = inspect.readAllStandardOutput().trimmed().split('\n');
    if (lines.size() != 1)
        return QStringLiteral("%1 lines on standard output, not 1").arg(lines.size());
    QJsonParseError error;
    *state = QJsonDocument::fromJson(lines.first(), &error).object();
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the state line is not JSON: ") + error.errorString();
    return QString();
}

// A target's address as the tool writes it: six upper-case hexadecimal digits.
inline QString AddressText(uint32_t address) {
    return QString("%1").arg(address, 6, 16, QChar('0')).toUpper();
}

// The entry of the state's "targets" with this address; empty if there is none.
inline QJsonObject TargetWithAddress(const QJsonArray& targets, const QString& address) {
    QJsonObject t;
    for (const QJsonValue& v : targets)
        if (v.toObject()["address"].toString() == address)
            t = v.toObject();
    return t;
}
