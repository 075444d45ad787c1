// Graphical overlay products (NOTAM, AIRMET, SIGMET records) of FIS-B uplinks: the pure record
// walker and decoders, and the receiver members that turn the records into overlay callbacks,
// overlay texts and NOTAMs for the text handler.
#include "overlays.h"

#include "../gdl90base.h"

#include <QMutexLocker>

namespace overlay {

namespace {

constexpr double kDegrees19 = 0.0006866455078125; // 360 / 2^19
constexpr double kDegrees18 = 0.001373291015625;  // 360 / 2^18

// Both coordinate fields are two's-complement fractions of a turn.
double Coordinate19(uint32_t v) {
    // The field is read as unsigned, and a set sign bit takes off a full turn: 0x60000 gives 270 -
    // 360 = -90 degrees.
    double degrees = double(v) * kDegrees19;
    if (v & 0x40000)
        degrees -= 360.0;
    return degrees;
}

double Coordinate18(uint32_t v) {
    double degrees = double(v) * kDegrees18;
    if (v & 0x20000)
        degrees -= 360.0;
    return degrees;
}

// A graphical overlay record of `length` bytes at `r`; false when its fields do not fit in it.
bool GraphicalRecord(const unsigned char* r, int length, const QDate& today, Record* out) {
    // Each length check covers the bytes read up to the next one, because the positions of later
    // fields depend on flags in earlier ones. On false `out` may be partly filled, and WalkProduct
    // drops it.
    if (length < 5)
        return false;
    const uint32_t reportNumber = (uint32_t(r[1] & 0x3F) << 8) | r[2];
    const int year = r[3] >> 1;
    const uint32_t recordId = (r[4] >> 1) & 0x0F;
    const bool label = r[4] & 1;
    // The label flag decides where the element byte sits: a labelled record has seven more bytes
    // in front of it.
    const int e = label ? 14 : 7;
    if (e + 2 > length)
        return false;
    const bool elementFlag = r[e] & 0x80;
    const bool qualifiers = r[e] & 0x40;
    const bool parameters = r[e] & 0x20;
    const int objectElement = r[e] & 0x1F;
    const int objectType = r[e + 1] >> 4;
    // Optional qualifiers take three bytes and parameters two. With both and no label, the
    // geometry header starts at 7 + 2 + 3 + 2 = 14.
    const int g = e + 2 + (qualifiers ? 3 : 0) + (parameters ? 2 : 0);
    if (g + 2 > length)
        return false;
    const int applicability = r[g] >> 6;
    const int format = (r[g] >> 4) & 0x03;
    out->geometryOption = r[g] & 0x0F;
    // The field stores the count minus one, so a record has 1 to 64 vertices and never none.
    out->vertexCount = (r[g + 1] & 0x3F) + 1;
    out->reportYear = year;
    out->tfr = elementFlag && objectElement == 0 && objectType == 14;
    // The 14-bit report number stays in the low bits and the record number goes in from bit 24, so
    // records of one report get different ids. Report 300, record 2 gives 0x0200012C.
    out->id = reportNumber + (recordId << 24);

    int p = g + 2;
    const int timeSize = DateTimeSize(format);
    // Applicability 1 has only a start, 2 only an end, and 3 both, start first. A time that is
    // left out keeps its null QDateTime and takes no bytes.
    if (applicability == 1 || applicability == 3) {
        if (p + timeSize > length)
            return false;
        p += DecodeDateTime(year, format, r + p, today, out->start);
    }
    if (applicability == 2 || applicability == 3) {
        if (p + timeSize > length)
            return false;
        p += DecodeDateTime(year, format, r + p, today, out->end);
    }
    int itemSize = 0;
    switch (out->geometryOption) {
    case 3:
    case 4:
        itemSize = kVertexSize;
        break;
    case 7:
    case 8:
        itemSize = kPrismSize;
        break;
    default:
        return true; // reported without geometry: no callbacks
    }
    // Guarantees that all the vertices lie inside the record; the geometry loops do no length
    // checks of their own.
    if (p + out->vertexCount * itemSize > length)
        return false;
    // Points into the received product rather than a copy, so a Record is usable only while that
    // buffer lives.
    out->geometry = r + p;
    return true;
}

} // namespace

int DateTimeSize(int format) {
    static const int sizes[4] = {0, 4, 3, 2};
    return format >= 0 && format < 4 ? sizes[format] : -1;
}

int DecodeDateTime(int year, int format, const unsigned char* data, const QDate& today,
                   QDateTime& out) {
    // Fields the format leaves out keep these defaults: format 3 takes month and day from `today`,
    // format 2 only the month. The year comes from the caller, as years since 2000.
    int month = today.month(), day = today.day(), hours = 0, minutes = 0;
    switch (format) {
    case 1:
        month = data[0];
        day = data[1];
        hours = data[2];
        minutes = data[3];
        break;
    case 2:
        day = data[0];
        hours = data[1];
        minutes = data[2];
        break;
    case 3:
        hours = data[0];
        minutes = data[1];
        break;
    default:
        out = QDateTime();
        return 0;
    }
    // FIS-B times are UTC. Built directly rather than formatted and parsed back: fields out of
    // range give a null time.
    const QDate date(year + 2000, month, day);
    const QTime time(hours, minutes);
    out = date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
    // The size is returned even when the time came out null, so that the caller still steps over
    // the field and reads what follows from the right place.
    return DateTimeSize(format);
}

LatLonAlt DecodeVertex(const unsigned char* b) {
    // Six bytes are read as one bit string, high bit first: 19 bits of longitude, 19 of latitude
    // and 10 of altitude in hundreds of feet. Fields therefore begin in the middle of a byte.
    const uint32_t lon = (uint32_t(b[0]) << 11) | (uint32_t(b[1]) << 3) | (b[2] >> 5);
    const uint32_t lat = (uint32_t(b[2] & 0x1F) << 14) | (uint32_t(b[3]) << 6) | (b[4] >> 2);
    LatLonAlt v;
    v.lat = float(Coordinate19(lat));
    v.lon = float(Coordinate19(lon));
    v.alt = int32_t(((uint32_t(b[4] & 0x03) << 8) | b[5]) * 100);
    return v;
}

void DecodePrism(const unsigned char* b, LatLonAltExt* bottom, LatLonAltExt* top,
                 unsigned char* alpha) {
    // The first 13 bytes form one bit string: four 18-bit coordinates, longitude before latitude
    // and bottom before top, then two 7-bit altitudes and two 9-bit radii. The angle is the whole
    // byte after them.
    const uint32_t lonBottom = (uint32_t(b[0]) << 10) | (uint32_t(b[1]) << 2) | (b[2] >> 6);
    const uint32_t latBottom = (uint32_t(b[2] & 0x3F) << 12) | (uint32_t(b[3]) << 4) | (b[4] >> 4);
    const uint32_t lonTop = (uint32_t(b[4] & 0x0F) << 14) | (uint32_t(b[5]) << 6) | (b[6] >> 2);
    const uint32_t latTop = (uint32_t(b[6] & 0x03) << 16) | (uint32_t(b[7]) << 8) | b[8];
    const uint32_t altBottom = b[9] >> 1;
    const uint32_t altTop = (uint32_t(b[9] & 0x01) << 6) | (b[10] >> 2);
    // Radii count in steps of 0.2, so the largest value, 511, gives 102.2.
    const uint32_t radiusBottom = (uint32_t(b[10] & 0x03) << 7) | (b[11] >> 1);
    const uint32_t radiusTop = (uint32_t(b[11] & 0x01) << 8) | b[12];
    bottom->lat = float(Coordinate18(latBottom));
    bottom->lon = float(Coordinate18(lonBottom));
    bottom->alt = int32_t(altBottom * 5);
    bottom->radius = float(radiusBottom * 0.2);
    top->lat = float(Coordinate18(latTop));
    top->lon = float(Coordinate18(lonTop));
    top->alt = int32_t(altTop * 500);
    top->radius = float(radiusTop * 0.2);
    *alpha = b[13];
}

std::vector<Record> WalkProduct(const unsigned char* data, int length, const QDate& today) {
    std::vector<Record> records;
    if (data == nullptr || length < 1 || (data[0] & 0x0F) != 2)
        return records;
    const int format = data[0] >> 4;
    if (length <= 6)
        return records;
    // The high nibble of byte 1 gives the number of records, at most 15, which also bounds the
    // loop. The records start after the six header bytes.
    int count = data[1] >> 4;
    int remaining = length - 6;
    int pos = 6;
    for (; count > 0; --count) {
        if (format == 8) {
            if (pos + 2 > length)
                break;
            // A graphical record begins with its length in ten bits, which count the two bytes
            // that hold them. Bytes 05 80 give (5 << 2) | 2 = 22.
            const int recordLength = (data[pos] << 2) | (data[pos + 1] >> 6);
            if (recordLength == 0 || recordLength > length - pos)
                break;
            Record r;
            // A record that does not decode is skipped, and the walk goes on with the next, since
            // the length alone fixes where that begins.
            if (GraphicalRecord(data + pos, recordLength, today, &r))
                records.push_back(std::move(r));
            pos += recordLength;
        } else if (format == 2) {
            if (pos + 2 > length)
                break;
            const int recordLength = (data[pos] << 8) | data[pos + 1];
            // A length reaching past the product ends the walk, because the start of the next
            // record could not be trusted; records found so far are still returned.
            if (recordLength > length - pos)
                break;
            if (recordLength >= 6) {
                Record r;
                r.isText = true;
                r.reportNumber = (uint32_t(data[pos + 2]) << 6) | (data[pos + 3] >> 2);
                const unsigned int textBytes = unsigned(recordLength - 5);
                // Six-bit characters make four out of every three bytes: 9 bytes give 12
                // characters, and the buffer has 14. The spare entries cover rounding.
                std::vector<unsigned char> buffer(textBytes * 8 / 6 + 2, 0);
                const int n =
                    CGDL90Base::DecodeDLACIntoBuffer(data + pos + 5, textBytes, buffer.data());
                int end = 0;
                // Cuts the text at the first zero, so the stored string has the same length as the
                // C string the text handler is given.
                while (end < n && buffer[size_t(end)] != 0)
                    ++end;
                r.text.assign(reinterpret_cast<const char*>(buffer.data()), size_t(end));
                records.push_back(std::move(r));
            }
            pos += recordLength;
            remaining -= recordLength;
            if (remaining <= 0)
                break;
        }
    }
    return records;
}

std::string NOTAMCode(const std::string& text) {
    static const std::string prefix = "NOTAM-";
    // A text shorter than the prefix simply compares unequal, so no length check is needed first.
    if (text.compare(0, prefix.size(), prefix) != 0)
        return {};
    size_t i = prefix.size();
    while (i < text.size() && text[i] != ' ')
        ++i;
    if (i < text.size())
        ++i; // the one space after the word
    // The code is the four characters after the first word, and must be followed by a full stop.
    // "NOTAM-D KSEA. RWY" gives "KSEA"; with a longer name in that place the result is empty.
    if (i + 4 >= text.size() || text[i + 4] != '.')
        return {};
    return text.substr(i, 4);
}

int AirspaceType(int productId) {
    return productId == gdl90::AIRMETOverlay ? 0 : productId == gdl90::SIGMETOverlay ? 1 : 100;
}

} // namespace overlay

namespace {

// The UTC date at a time of the receiver's clock: overlay times that leave out the month or day
// take it from there.
QDate UTCDate(TimeMs now) {
    return QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).date();
}

} // namespace

int CGDL90Base::DecodeDateTimeFormat(int year, int format, unsigned char* data, QDateTime& out) {
    // The caller must supply as many bytes as DateTimeSize gives for the format; nothing is
    // checked here.
    return overlay::DecodeDateTime(year, format, data, UTCDate(Now()), out);
}

void CGDL90Base::DecodeOverlayGeometry3ForTFR(unsigned int id, unsigned char* data, int count) {
    // `count` is the index of the last vertex, not the number of them, so the loop includes it: 0
    // still decodes one vertex. The other three geometry loops follow the same rule.
    for (int i = 0; i <= count; ++i) {
        const LatLonAlt v = overlay::DecodeVertex(data + i * overlay::kVertexSize);
        AddTFRVertex(id, &v);
    }
}

void CGDL90Base::DecodeOverlayGeometry3ForAirspace(unsigned int id, unsigned char* data,
                                                   int count) {
    for (int i = 0; i <= count; ++i) {
        const LatLonAlt v = overlay::DecodeVertex(data + i * overlay::kVertexSize);
        AddAirspaceVertex(id, &v);
    }
}

void CGDL90Base::DecodeOverlayGeometry7or8ForTFR(unsigned int id, unsigned char* data, int count) {
    for (int i = 0; i <= count; ++i) {
        LatLonAltExt bottom, top;
        // Each prism gets fresh ends and a fresh angle, and is handed on as a pair of ends rather
        // than as single vertices.
        unsigned char alpha = 0;
        overlay::DecodePrism(data + i * overlay::kPrismSize, &bottom, &top, &alpha);
        AddTFRPrismVertexes(id, &bottom, &top, alpha);
    }
}

void CGDL90Base::DecodeOverlayGeometry7or8ForAirspace(unsigned int id, unsigned char* data,
                                                      int count) {
    for (int i = 0; i <= count; ++i) {
        LatLonAltExt bottom, top;
        unsigned char alpha = 0;
        overlay::DecodePrism(data + i * overlay::kPrismSize, &bottom, &top, &alpha);
        AddAirspacePrismVertexes(id, &bottom, &top, alpha);
    }
}

void CGDL90Base::DecodeAerodromeAirspacePayload(unsigned char* data, int length, int productId) {
    // Taken once, so all records of a product fill in missing dates from the same day even if
    // midnight passes during the walk.
    const QDate today = UTCDate(Now());
    for (overlay::Record& r : overlay::WalkProduct(data, length, today)) {
        if (r.isText) {
            // The text is stored under its report number whether or not it carries a code, and a
            // later text with the same number replaces it. The handler hears only of texts with a
            // code.
            overlayTexts[int(r.reportNumber)] = r.text;
            std::string code = overlay::NOTAMCode(r.text);
            if (!code.empty() && textHandler)
                textHandler->HandleNOTAM(code, r.text.c_str());
            continue;
        }
        const bool polygon = r.geometryOption == 3 || r.geometryOption == 4;
        const bool prism = r.geometryOption == 7 || r.geometryOption == 8;
        // Records of other shapes have a null geometry pointer, so they must be left out before
        // the pointer arithmetic below.
        if (!polygon && !prism)
            continue;
        const int agl = r.geometryOption == 4 || r.geometryOption == 8 ? 1 : 0;
        // The geometry pointer is into `data`, which the callbacks may not keep.
        unsigned char* geometry = data + (r.geometry - data);
        // Turns the number of vertices into the last index that the geometry loops expect.
        const int count = r.vertexCount - 1;
        if (r.tfr) {
            // Waits for a reader of the overlays that holds the lock.
            overlayMutex.lock();
            overlayMutex.unlock();
            BeginTFRData(r.id, r.start, r.end, agl, polygon ? 1 : 0);
            if (polygon)
                DecodeOverlayGeometry3ForTFR(r.id, geometry, count);
            else
                DecodeOverlayGeometry7or8ForTFR(r.id, geometry, count);
            EndTFRData(r.id);
        } else {
            // Begin, the vertices and End form one sequence under a single id, just as in the TFR
            // branch; the polygon flag tells the receiver which kind of vertex call will follow.
            BeginAirspaceData(r.id, r.start, r.end, overlay::AirspaceType(productId),
                              polygon ? 1 : 0);
            if (polygon)
                DecodeOverlayGeometry3ForAirspace(r.id, geometry, count);
            else
                DecodeOverlayGeometry7or8ForAirspace(r.id, geometry, count);
            EndAirspaceData(r.id);
        }
    }
}
