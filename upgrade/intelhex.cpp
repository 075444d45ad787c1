// The Intel HEX reader (one whitespace-delimited word per record, each checked against its
// checksum and its own length before it is used) and the writer (linear addressing, records of
// up to 16 bytes).
#include "intelhex.h"

#include <cstdio>
#include <iostream>
#include <vector>

namespace {
// Length, two offset bytes, type and checksum: the bytes of a record without data.
constexpr unsigned long kRecordOverhead = 5;

// One record: ':' length offset type data checksum, two uppercase digits each, then a line feed.
void writeRecord(std::ostream& out, unsigned char type, unsigned int offset,
                 const unsigned char* data, std::size_t length) {
    // Room for two digits and the terminating NUL that snprintf adds.
    char digits[3];
    unsigned int sum = 0;
    // Writes one byte and adds the same byte to the running sum, so the checksum covers exactly
    // what went out. The mask keeps the low 8 bits, which lets a caller pass a wider value: offset
    // 0x1234 goes out as 12 through the shifted call and as 34 through the plain one.
    auto put = [&](unsigned int byte) {
        std::snprintf(digits, sizeof digits, "%02X", byte & 0xFFu);
        out << digits;
        sum += byte & 0xFFu;
    };
    out << ':';
    put(static_cast<unsigned int>(length));
    put(offset >> 8);
    put(offset);
    put(type);
    for (std::size_t i = 0; i < length; ++i)
        put(data[i]);
    // The checksum brings the record's 8-bit sum to zero, which is what decodeLine tests. An
    // end-of-file record sums to 01 and gets FF; a sum of 00 gives 0x100, which put cuts to 00.
    put(0x100u - (sum & 0xFFu));
    out << '\n' << std::flush;
}

// Sends the low 16 bits of value, high byte first, with the record's own offset at 0. For type 4
// and value 0x0800 the line is :020000040800F2.
void writeAddressRecord(std::ostream& out, unsigned char type, unsigned long value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>((value >> 8) & 0xFF),
                                    static_cast<unsigned char>(value & 0xFF)};
    writeRecord(out, type, 0, bytes, 2);
}

// Both records can be written for one image, since the reader keeps both start addresses when a
// file holds both, though it records an error for that.
void writeStartRecords(std::ostream& out, const intelhex& image) {
    if (image.startSegment.exists) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(image.startSegment.cs >> 8),
                                        static_cast<unsigned char>(image.startSegment.cs & 0xFF),
                                        static_cast<unsigned char>(image.startSegment.ip >> 8),
                                        static_cast<unsigned char>(image.startSegment.ip & 0xFF)};
        writeRecord(out, 3, 0, bytes, 4);
    }
    if (image.startLinear.exists) {
        const unsigned long eip = image.startLinear.eip;
        const unsigned char bytes[4] = {static_cast<unsigned char>((eip >> 24) & 0xFF),
                                        static_cast<unsigned char>((eip >> 16) & 0xFF),
                                        static_cast<unsigned char>((eip >> 8) & 0xFF),
                                        static_cast<unsigned char>(eip & 0xFF)};
        writeRecord(out, 5, 0, bytes, 4);
    }
}

// Data records for the bytes from `from` on while they share `page` (address >> pageShift):
// runs of consecutive addresses, at most 16 bytes each. Returns where the page ends.
intelhex::Memory::const_iterator writeDataRecords(std::ostream& out,
                                                  intelhex::Memory::const_iterator from,
                                                  intelhex::Memory::const_iterator end,
                                                  unsigned long page, int pageShift) {
    auto it = from;
    // A record starts here at the first byte not yet written. The inner loop takes at least that
    // byte, because its conditions hold for n = 0, so the outer loop always moves on.
    while (it != end && (it->first >> pageShift) == page) {
        unsigned char data[16];
        const unsigned long first = it->first;
        std::size_t n = 0;
        // A record ends at 16 bytes, at a gap or at the page's end. Twenty consecutive bytes
        // become records of 16 and 4. A run from 0xFFF8 to 0x10007 is split into 8 and 8, because
        // the second half needs a new address record before it.
        while (it != end && n < 16 && it->first == first + n && (it->first >> pageShift) == page)
            data[n++] = (it++)->second;
        // Only the low 16 bits fit the offset field; the caller must already have written the
        // address record that carries the page.
        writeRecord(out, 0, static_cast<unsigned int>(first & 0xFFFF), data, n);
    }
    return it;
}
} // namespace

// The iterators can be taken from memory here because memory is declared before them and so is
// constructed first.
intelhex::intelhex() : cursor(memory.end()), lastInsert(memory.end(), false) {}

// The iterators of other point into the map of other, so they are set anew instead of copied;
// everything else is taken over, including messages and the reader's address state.
intelhex::intelhex(const intelhex& other)
    : memory(other.memory), cursor(memory.end()), lastInsert(memory.end(), false),
      currentAddress(other.currentAddress), startSegment(other.startSegment),
      startLinear(other.startLinear), warnings(other.warnings), warningCount(other.warningCount),
      errors(other.errors), errorCount(other.errorCount), eofSeen(other.eofSeen),
      verbose(other.verbose), segmentMode(other.segmentMode) {}

// Assigning the map invalidates iterators into its old content, so cursor and lastInsert are reset
// right after it. Self-assignment changes nothing and leaves the cursor where it was.
intelhex& intelhex::operator=(const intelhex& other) {
    if (this != &other) {
        memory = other.memory;
        cursor = memory.end();
        lastInsert = {memory.end(), false};
        currentAddress = other.currentAddress;
        startSegment = other.startSegment;
        startLinear = other.startLinear;
        warnings = other.warnings;
        warningCount = other.warningCount;
        errors = other.errors;
        errorCount = other.errorCount;
        eofSeen = other.eofSeen;
        verbose = other.verbose;
        segmentMode = other.segmentMode;
    }
    return *this;
}

// Pads to at least eight digits; where unsigned long has 64 bits a larger value takes up to
// sixteen, which the buffer holds.
std::string intelhex::ulToHexString(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%08lX", value);
    return text;
}

std::string intelhex::ucToHexString(unsigned char value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned int>(value));
    return text;
}

std::string intelhex::ulToString(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lu", value);
    return text;
}

// The number is taken before the message is added, so the first one is 1; the count then follows
// the size of the list. Errors are numbered separately in the same way.
void intelhex::addWarning(std::string message) {
    warnings.push_back(ulToString(warningCount + 1) + " Warning: " + message);
    warningCount = static_cast<unsigned long>(warnings.size());
}

void intelhex::addError(std::string message) {
    errors.push_back(ulToString(errorCount + 1) + " Error: " + message);
    errorCount = static_cast<unsigned long>(errors.size());
}

// A character that is no digit records an error and sets the result back to 0, but the loop goes
// on: "5G" gives 0 and "G5" gives 5. The caller gets a byte either way, so only the recorded error
// tells that it isn't real. The address in the message is the reader's current one.
unsigned char intelhex::stringToHex(std::string value) {
    if (value.size() != 2) {
        addError(value + " @ 0x" + ulToHexString(currentAddress) + " isn't an 8-bit value.");
        return 0;
    }
    unsigned int result = 0;
    for (char c : value) {
        unsigned int digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned int>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned int>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned int>(c - 'a' + 10);
        } else {
            addError("Can't convert byte 0x" + value + " @ 0x" + ulToHexString(currentAddress) +
                     " to hex.");
            result = 0;
            continue;
        }
        result = (result * 16 + digit) & 0xFF;
    }
    return static_cast<unsigned char>(result);
}

void intelhex::decodeDataRecord(unsigned char length, unsigned long offset,
                                std::string::const_iterator data) {
    // The upper 16 bits come from the last address record and the low 16 from this record: with
    // 0x08010000 current, offset 0x0010 gives 0x08010010. The caller must have checked that 2 x
    // length digits follow data.
    currentAddress = (currentAddress & ~0xFFFFul) + offset;
    for (unsigned int i = 0; i < length; ++i, data += 2) {
        const std::string digits(data, data + 2);
        const unsigned char byte = stringToHex(digits);
        // A map insert does not overwrite, so the first byte stored at an address stays. A repeat
        // of the same value is only a warning; a different value is an error, and the later byte
        // is dropped.
        lastInsert = memory.insert({currentAddress, byte});
        if (!lastInsert.second) {
            const unsigned char kept = lastInsert.first->second;
            if (kept == byte)
                addWarning("Location 0x" + ulToHexString(currentAddress) +
                           " already contains data 0x" + digits);
            else
                addError("Couldn't add 0x" + digits + " @ 0x" + ulToHexString(currentAddress) +
                         "; already contains 0x" + ucToHexString(kept));
        }
        ++currentAddress;
    }
}

// Takes the word without its ':'. Length and checksum are checked before the type is looked at, so
// a record refused by either check changes neither the memory nor the address state, only the
// messages.
void intelhex::decodeLine(const std::string& word, unsigned long lineNumber) {
    const std::string n = ulToString(lineNumber);

    // The pairs and their 8-bit sum; a lone digit at the end takes no part.
    std::vector<unsigned char> pairs;
    pairs.reserve(word.size() / 2);
    unsigned int sum = 0;
    // Writing the condition as i + 1 < size keeps an empty word, left by a lone ':', from wrapping
    // around below zero; it yields no pairs and is refused as too short.
    for (std::size_t i = 0; i + 1 < word.size(); i += 2) {
        pairs.push_back(stringToHex(word.substr(i, 2)));
        sum += pairs.back();
    }
    if (word.size() % 2 != 0)
        addError("Odd number of characters in line " + n);

    // A record never reads past its own line: check that the line holds the bytes it promises.
    if (pairs.size() < kRecordOverhead) {
        addError("Record @ line " + n + " shorter than its 5 bytes of length, offset, type and " +
                 "checksum; record ignored.");
        return;
    }
    const unsigned long length = pairs[0];
    // The length field is one byte, so at most 255. With 20 pairs and a length of 16, the line
    // holds 15 data bytes and is refused. The subtraction in the message cannot wrap, because
    // fewer than 5 pairs returned above.
    if (pairs.size() < length + kRecordOverhead) {
        addError("Record @ line " + n + " holds " + ulToString(pairs.size() - kRecordOverhead) +
                 " data bytes but its length field promises " + ulToString(length) +
                 "; record ignored.");
        return;
    }
    // The sum includes the checksum itself, so an intact record comes to 0 modulo 256: 02 00 00 04
    // 08 00 F2 adds up to 0x100.
    if ((sum & 0xFF) != 0) {
        const unsigned char expected = pairs.back();
        const auto calculated = static_cast<unsigned char>((sum - expected) & 0xFF);
        addError("Checksum error @ line " + n + "; calculated 0x" + ucToHexString(calculated) +
                 " expected 0x" + ucToHexString(expected));
        return;
    }

    const unsigned long offset = (static_cast<unsigned long>(pairs[1]) << 8) | pairs[2];
    const unsigned char type = pairs[3];
    // Data starts after length, two offset bytes and type. The pointer is valid even for a record
    // of length 0, where it points at the checksum.
    const unsigned char* data = pairs.data() + 4;
    switch (type) {
    case 0:
        if (verbose)
            std::cout << "Data Record begining @ 0x" << ulToHexString(offset) << std::endl;
        // Passes the text instead of the decoded pairs, since the messages quote the digits. The 8
        // skips the four header bytes at two digits each.
        decodeDataRecord(static_cast<unsigned char>(length), offset, word.begin() + 8);
        break;
    case 1:
        if (verbose)
            std::cout << "End of File" << std::endl;
        // Reading does not stop here: records after the end-of-file record are still decoded, and
        // a second one is an error.
        if (eofSeen)
            addError("Additional End Of File record @ line " + n + " found.");
        else
            eofSeen = true;
        break;
    case 2:
        if (length == 2) {
            // A segment counts in steps of 16 bytes: 0x1000 becomes address 0x10000. A record of
            // the wrong length leaves the current address as it was.
            currentAddress = ((static_cast<unsigned long>(data[0]) << 8) | data[1]) << 4;
            if (verbose)
                std::cout << "Ext. Seg. Address found: 0x" << ulToHexString(currentAddress)
                          << std::endl;
        } else {
            addError("Extended Segment Address @ line " + n + " not 2 bytes as required.");
        }
        break;
    case 3:
        // The first start address is kept. The checks below are independent of this chain, so one
        // record can raise several errors, and a valid one is stored even when a linear start
        // address is already there.
        if (startSegment.exists) {
            addError("Start Segment Address record appears again @ line " + n +
                     "; repeated record ignored.");
        } else if (length == 4) {
            startSegment.cs = static_cast<unsigned short>((data[0] << 8) + data[1]);
            startSegment.ip = static_cast<unsigned short>((data[2] << 8) + data[3]);
            startSegment.exists = true;
            if (verbose)
                std::cout << "Start Seg. Address - CS 0x" << ulToHexString(startSegment.cs)
                          << " IP 0x" << ulToHexString(startSegment.ip) << std::endl;
        }
        if (startLinear.exists)
            addError("Start Segment Address record found @ line " + n +
                     " but Start Linear Address already exists.");
        if (length != 4)
            addError("Start Segment Address @ line " + n + " not 4 bytes as required.");
        break;
    case 4:
        if (length == 2) {
            // The two bytes are the upper half of a 32-bit address: 08 00 becomes 0x08000000. The
            // following data records supply the lower half.
            currentAddress = ((static_cast<unsigned long>(data[0]) << 8) | data[1]) << 16;
            if (verbose)
                std::cout << "Ext. Lin. Address 0x" << ulToHexString(currentAddress) << std::endl;
        } else {
            addError("Extended Linear Address @ line " + n + " not 2 bytes as required.");
        }
        break;
    case 5:
        if (startLinear.exists) {
            addError("Start Linear Address record appears again @ line " + n +
                     "; repeated record ignored.");
        } else if (length == 4) {
            // The bytes are widened before the shift because a byte of 0x80 or more, shifted by 24
            // as an int, would reach the sign bit. 08 00 01 89 gives 0x08000189.
            startLinear.eip = (static_cast<unsigned long>(data[0]) << 24) |
                              (static_cast<unsigned long>(data[1]) << 16) |
                              (static_cast<unsigned long>(data[2]) << 8) | data[3];
            startLinear.exists = true;
            if (verbose)
                std::cout << "Start Lin. Address - EIP 0x" << ulToHexString(startLinear.eip)
                          << std::endl;
        }
        if (startSegment.exists)
            addError("Start Linear Address record found @ line " + n +
                     " but Start Segment Address already exists.");
        if (length != 4)
            addError("Start Linear Address @ line " + n + " not 4 bytes as required.");
        break;
    default:
        if (verbose)
            std::cout << "Unknown Record @ line " << n << std::endl;
        addError("Unknown Intel HEX record @ line " + n);
        break;
    }
}

// Adds to whatever the image already holds: nothing is cleared first, so clashes with earlier
// bytes are reported like those within one file. The cursor is not moved to the first byte; a
// client sets it before walking, as WriteBlocks does. The loop ends on a failed extraction, so the
// outcome must be read from the image's messages, not from the stream's state.
std::istream& operator>>(std::istream& in, intelhex& image) {
    unsigned long lineNumber = 0;
    std::string word;
    for (;;) {
        // At the end of the stream the extraction can leave the string untouched; without the
        // clear the last word would be decoded again without end.
        word.clear();
        in >> word;
        if (word.empty())
            break;
        // Counts words, not line feeds, so blank lines do not advance the numbers in the messages.
        ++lineNumber;
        if (word[0] == ':') {
            word.erase(0, 1);
        } else {
            image.addWarning("Line without record mark ':' found @ line " +
                             image.ulToString(lineNumber));
            // A missing mark in the first word means the text is probably not Intel HEX, so
            // decoding stops. On a later line it is only a warning, and the whole word is decoded
            // as a record.
            if (lineNumber == 1) {
                image.addError("Intel HEX File decode aborted; ':' missing in first line.");
                break;
            }
        }
        image.decodeLine(word, lineNumber);
    }
    if (image.verbose)
        std::cout << "Decoded " << image.ulToString(lineNumber) << " lines from file." << std::endl;
    return in;
}

// The image is not const because writing in segment mode can add an error to it.
std::ostream& operator<<(std::ostream& out, intelhex& image) {
    if (image.segmentMode) {
        image.writeSegmentMode(out);
    } else {
        auto it = image.memory.cbegin();
        const auto end = image.memory.cend();
        // Each pass writes one 64 KB page and continues at the first byte beyond it, so pages
        // without bytes get no address record. A byte at 0x08010010 goes out under address 0801
        // with offset 0010.
        while (it != end) {
            const unsigned long upper = it->first >> 16;
            writeAddressRecord(out, 4, upper);
            it = writeDataRecords(out, it, end, upper, 16);
        }
    }
    writeStartRecords(out, image);
    // Written for an empty image too, and last, as the start addresses must come before the end of
    // the file.
    writeRecord(out, 1, 0, nullptr, 0);
    return out;
}

// Segment mode: one extended segment address record per 64 KB page (segment = page x 0x1000),
// so that the reader, which keeps the page of segment x 16, places every byte where it was.
// Segments reach only the first megabyte; bytes above it cannot be written this way and are
// recorded as one error.
void intelhex::writeSegmentMode(std::ostream& out) {
    auto it = memory.cbegin();
    const auto end = memory.cend();
    while (it != end) {
        const unsigned long page = it->first >> 16;
        // The map is in ascending order, so once one byte lies above 0xFFFFF all the following
        // ones do, and a single error covers them. What was written before stays, and the caller
        // still adds the start and end-of-file records.
        if (it->first > 0xFFFFFul) {
            addError("Data from 0x" + ulToHexString(it->first) +
                     " lie beyond the 1 MB that segment addresses reach; not written.");
            break;
        }
        // Page 3 gives segment 0x3000, which the reader shifts back to 0x30000. The check above
        // limits the page to 0xF, so the segment fits its 16 bits.
        writeAddressRecord(out, 2, page << 12);
        it = writeDataRecords(out, it, end, page, 16);
    }
}
