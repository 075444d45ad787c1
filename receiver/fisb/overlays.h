// Graphical overlay and text records of FIS-B products 8, 11 and 12 (NOTAMs, AIRMETs, SIGMETs):
// the record walker, the FIS-B date-time formats and the vertex and prism layouts, as pure
// functions over the product bytes. The walker checks that every record, time and geometry lies
// within the product, so the geometry readers below can take a pointer and a count.
#pragma once

#include "fisbtypes.h"

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <string>
#include <vector>

namespace overlay {

constexpr int kVertexSize = 6;
constexpr int kPrismSize = 14;

// One record of a product, as the walker found it.
struct Record {
    bool isText = false;
    // Text record.
    uint32_t reportNumber = 0;
    std::string text;
    // Graphical overlay record.
    uint32_t id = 0; // report number + overlay record identifier x 2^24
    bool tfr = false;
    int reportYear = 0;
    int geometryOption = 0;
    int vertexCount = 0;                     // items in the geometry, 1 to 64
    QDateTime start, end;                    // null when the record gives no such time
    const unsigned char* geometry = nullptr; // into the product; vertexCount items
};

// Bytes of a date-time in format 0 to 3 (0, 4, 3, 2), or -1 for any other format.
int DateTimeSize(int format);

// Reads one date-time in `format` (see DateTimeSize for the bytes it reads) as a UTC time; month
// and day that the format leaves out come from `today`, a UTC date. Returns the bytes read.
// Values that form no date or time give an invalid QDateTime; format 0 gives a null one.
int DecodeDateTime(int year, int format, const unsigned char* data, const QDate& today,
                   QDateTime& out);

// One 6-byte polygon vertex.
LatLonAlt DecodeVertex(const unsigned char* data);
// One 14-byte circular prism.
void DecodePrism(const unsigned char* data, LatLonAltExt* bottom, LatLonAltExt* top,
                 unsigned char* alpha);

// The records of one product, in order. A product whose version is not 2 gives none. A record
// that runs past the product ends the walk; a graphical record whose fields, times or geometry
// run past its own record length is left out and the walk goes on after it.
std::vector<Record> WalkProduct(const unsigned char* data, int length, const QDate& today);

// The 4-character code of a text of the form "NOTAM-<word> <CODE>.", or an empty string.
std::string NOTAMCode(const std::string& text);

// 0 for product 11, 1 for product 12 and 100 for any other.
int AirspaceType(int productId);

} // namespace overlay
