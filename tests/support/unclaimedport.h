// A UDP port for a test's receiver that no other program's stale datagrams can reach: below the
// kernel's ephemeral range (so no bind to port 0 is ever handed it, and no simulator left sending
// towards a port its receiver gave up can be aiming at it), not the unit's own port, and free
// when chosen. Test programs running at the same time start their search at different places.
#pragma once

#include <QFile>
#include <QRandomGenerator>
#include <QUdpSocket>

#include "gdl90base.h"

// 0 when no port below the range could be bound.
inline quint16 UnclaimedUdpPort() {
    int ephemeralLow = 32768;
    QFile range("/proc/sys/net/ipv4/ip_local_port_range");
    if (range.open(QIODevice::ReadOnly)) {
        const int low = range.readLine().simplified().split(' ').value(0).toInt();
        if (low > 0)
            ephemeralLow = low;
    }
    const int first = 10000;
    const int count = ephemeralLow - first;
    if (count <= 0)
        return 0;
    const int start = int(QRandomGenerator::global()->bounded(quint32(count)));
    for (int i = 0; i < count; ++i) {
        const quint16 port = quint16(first + (start + i) % count);
        if (port == kGDL90Port)
            continue;
        QUdpSocket probe;
        // Bound exclusively on every address, as the receiver binds it.
        if (probe.bind(QHostAddress(QHostAddress::Any), port, QAbstractSocket::DontShareAddress))
            return port;
    }
    return 0;
}
