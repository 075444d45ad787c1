// Special-use airspace status (FIS-B product 13) without a receiver: the record header checks,
// the DLAC text and its '|'-separated field list, over bytes and a length.
#pragma once

#include <QDateTime>

#include <string>

namespace fisb {

// The decoded text of one SUA record goes into a buffer of this size.
constexpr int kSUATextBufferSize = 1200;

// What one record says about one airspace; `type` and `status` are 0 when the text left them
// out, the times null when it gave none.
struct SUAFields {
    char status = 0;
    char type = 0;
    std::string name;
    QDateTime start;
    QDateTime end;
};

// A YYMMDDHHmm field as a UTC time; null when shorter than 10 characters, invalid when the
// date is impossible.
QDateTime ParseSUATime(const std::string& field);

// Reads the fields of a record text of `length` characters ("SUA " and a field list after the
// first '|' that follows the first space from position 4). False when the text does not start
// with "SUA " or has no field list.
bool ParseSUAText(const char* text, int length, SUAFields* out);

// Decodes the first record of a product 13 of `length` bytes. False when the product is not a
// version-2 text record, the record length is 5 or less or points past the product, or the text
// is not an SUA record. Text beyond the buffer is cut.
bool DecodeSUAProduct(const unsigned char* data, int length, SUAFields* out);

} // namespace fisb
