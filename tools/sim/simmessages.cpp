// The unit's message builders: little-endian binary layouts for its own status messages, ASCII
// sentences for the attitude and pressure, and the standard GDL90 heartbeat.
#include "simmessages.h"

#include <QByteArray>

#include <string>

namespace sim {

namespace {

// Appends the low size bytes of value, lowest first, and drops the rest: 0x1170 with size 2 gives
// 70 11.
void putLe(Bytes& out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

// Passes through uint16_t to keep the two's complement bits: -2 goes out as FE FF.
void putLe16(Bytes& out, int16_t value) {
    putLe(out, static_cast<uint16_t>(value), 2);
}

void putText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes bytesFromHex(const std::string& hex) {
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(hex));
    return Bytes(bytes.begin(), bytes.end());
}

Bytes buildHeartbeat(const HeartbeatFields& f) {
    uint8_t status1 = 0;
    if (f.gpsPositionValid)
        status1 |= 0x80;
    if (f.uatInitialized)
        status1 |= 0x01;
    uint8_t status2 = 0;
    // The time needs 17 bits, so bit 16 travels in the second status byte and the low 16 bits
    // follow as a word. 70000 is 0x11170: the flag is set and the word is 0x1170.
    if (f.secondsSinceMidnight & 0x10000)
        status2 |= 0x80;
    if (f.csaRequested)
        status2 |= 0x40;
    if (f.csaNotAvailable)
        status2 |= 0x20;
    if (f.utcOk)
        status2 |= 0x01;
    Bytes out{gdl90::Heartbeat, status1, status2};
    putLe(out, f.secondsSinceMidnight & 0xFFFF, 2);
    // Uplink count in the top five bits, then the ten bits of basic and long reports.
    out.push_back(
        static_cast<uint8_t>(((f.uplinkCount & 0x1F) << 3) | ((f.basicLongCount >> 8) & 0x03)));
    // With 4 uplinks and 300 reports (0x12C) the byte above is 0x21 and this one 0x2C.
    out.push_back(static_cast<uint8_t>(f.basicLongCount & 0xFF));
    return out;
}

// The order of the appends is the layout, so inserting or resizing a field shifts what follows it.
// The names word9, word14, long16 and byte20 give the byte offsets, counted from the ID at 0.
Bytes buildUnitStatus(const UnitStatusFields& f) {
    Bytes out;
    out.reserve(gdl90::kUnitStatusLength);
    out.push_back(gdl90::UnitStatus);
    out.push_back(f.layoutRevision);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(f.gpsFix));
    putLe(out, f.messageCounter & 0xFFFFFF, 3);
    out.push_back(f.utcHour);
    out.push_back(f.utcMinute);
    // Older layouts end early: revision 3 to 44 after word 9, below 3 after the UTC time.
    if (f.layoutRevision < 3)
        return out;
    putLe(out, f.word9, 2);
    if (f.layoutRevision < 45)
        return out;
    // The sensor block: this byte is at offset 11, accel starts at 21, gyro at 27, the matrix at
    // 33, the accelerometer bias at 69 and the gyro bias at 75, which ends the message at 81
    // bytes.
    out.push_back(f.subRevision);
    putLe(out, f.hdopTimes10, 2);
    putLe(out, f.word14, 2);
    putLe(out, f.long16, 4);
    out.push_back(f.byte20);
    for (int16_t v : f.accel)
        putLe16(out, v);
    for (int16_t v : f.gyro)
        putLe16(out, v);
    for (int32_t v : f.matrix)
        putLe(out, static_cast<uint32_t>(v), 4);
    for (int16_t v : f.accelBias)
        putLe16(out, v);
    for (int16_t v : f.gyroBias)
        putLe16(out, v);
    return out;
}

// Integers go out as plain decimal text with no terminator; extra values follow the turn rate in
// their given order.
Bytes buildAttitudeSentence(const AttitudeFields& f) {
    std::string text = "RPYL," + std::to_string(f.roll) + "," + std::to_string(f.pitch) + "," +
                       std::to_string(f.heading) + "," + std::to_string(f.lateralAccel) + "," +
                       std::to_string(f.turnRate);
    for (int v : f.extra)
        text += "," + std::to_string(v);
    Bytes out{gdl90::AHRSMessage};
    putText(out, text);
    return out;
}

Bytes buildNoAttitudeSentence() {
    Bytes out{gdl90::AHRSMessage};
    putText(out, "RPYL,,,,,");
    return out;
}

Bytes buildPressureSentence(int pascals, int hundredthsCelsius, int third) {
    Bytes out{gdl90::AHRSMessage};
    putText(out, "PT," + std::to_string(pascals) + "," + std::to_string(hundredthsCelsius) + "," +
                     std::to_string(third));
    return out;
}

Bytes buildAhrsStatus(const AhrsStatusFields& f) {
    return Bytes{gdl90::AHRSStatus, f.firmwareVersion,    f.ackSequence,      f.imageRunning,
                 f.filterStatus,    f.gpsCalibrationGood, f.selected1090Input};
}

} // namespace sim
