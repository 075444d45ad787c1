// Special-use airspace records: the text record of product 13 and the five tables it updates.
#include "sua.h"

#include "../gdl90base.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fisb {

namespace {

// Each two-character group reads as the number its leading digits make; no digit reads as 0.
int LeadingNumber(const char* group) {
    int value = 0;
    for (int i = 0; i < 2 && group[i] >= '0' && group[i] <= '9'; ++i)
        value = value * 10 + (group[i] - '0');
    return value;
}

} // namespace

QDateTime ParseSUATime(const std::string& field) {
    if (field.size() < 10)
        return QDateTime();
    // FIS-B times are UTC. An impossible date or time gives an invalid QDateTime; built directly,
    // as a text parser costs far more than the record.
    const char* f = field.c_str();
    const QDate date(LeadingNumber(f) + 2000, LeadingNumber(f + 2), LeadingNumber(f + 4));
    const QTime time(LeadingNumber(f + 6), LeadingNumber(f + 8));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

bool ParseSUAText(const char* text, int length, SUAFields* out) {
    if (length < 4 || std::memcmp(text, "SUA ", 4) != 0)
        return false;
    const char* end = text + length;
    const char* space = std::find(text + 4, end, ' ');
    if (space == end)
        return false;
    const char* list = std::find(space + 1, end, '|');
    if (list == end)
        return false;
    ++list;
    SUAFields f;
    int index = 0;
    for (const char* field = list;; ++index) {
        const char* next = std::find(field, end, '|');
        const std::string value(field, next);
        switch (index) {
        case 1:
            if (!value.empty())
                f.status = value[0];
            break;
        case 2:
            if (!value.empty())
                f.type = value[0];
            break;
        case 3:
            f.name = value;
            break;
        case 4:
            f.start = ParseSUATime(value);
            break;
        case 5:
            f.end = ParseSUATime(value);
            break;
        default:
            break;
        }
        if (next == end || index >= 5)
            break;
        field = next + 1;
    }
    *out = std::move(f);
    return true;
}

bool DecodeSUAProduct(const unsigned char* data, int length, SUAFields* out) {
    if (length < 8 || data[0] != 0x22)
        return false;
    const int recordLength = (data[6] << 8) | data[7];
    // The record text runs from byte 11 to byte 6 + recordLength - 1.
    if (recordLength <= 5 || 6 + recordLength > length)
        return false;
    // The buffer holds the characters of this many DLAC bytes and a closing NUL.
    constexpr int kMaxTextBytes = (kSUATextBufferSize - 1) * 6 / 8;
    const int textBytes = std::min(recordLength - 5, kMaxTextBytes);
    unsigned char text[kSUATextBufferSize];
    const int written = CGDL90Base::DecodeDLACIntoBuffer(data + 11, unsigned(textBytes), text);
    text[written] = 0;
    const char* chars = reinterpret_cast<const char*>(text);
    return ParseSUAText(chars, int(std::strlen(chars)), out);
}

} // namespace fisb

void CGDL90Base::DecodeSUARecord(unsigned char* data, int length) {
    fisb::SUAFields f;
    if (!fisb::DecodeSUAProduct(data, length, &f))
        return;
    std::map<std::string, GDL90SUARecord>* table = nullptr;
    switch (f.type) {
    case 'L':
        table = &suaTableL;
        break;
    case 'M':
        table = &suaTableM;
        break;
    case 'P':
        table = &suaTableP;
        break;
    case 'R':
        table = &suaTableR;
        break;
    case 'W':
        table = &suaTableW;
        break;
    default:
        return;
    }
    QMutexLocker lock(&suaMutex);
    GDL90SUARecord& r = (*table)[f.name];
    r.start = f.start;
    r.end = f.end;
    r.status = f.status;
}

void CGDL90Base::LockSUAAccess(std::map<std::string, GDL90SUARecord>*) {
    suaMutex.lock();
}

void CGDL90Base::UnlockSUAAccess(std::map<std::string, GDL90SUARecord>*) {
    suaMutex.unlock();
}
