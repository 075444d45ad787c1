// A memory image as a sparse map from address to byte, read from and written to Intel HEX text.
// Plain C++ (no Qt): the reader never throws and never stops at the first fault; every problem
// becomes a numbered warning or error and decoding goes on with the next record.
#pragma once

#include <istream>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <utility>

class intelhex {
public:
    using Memory = std::map<unsigned long, unsigned char>;

    intelhex();
    // A copy walks its own map: its cursor starts at the end again.
    intelhex(const intelhex& other);
    intelhex& operator=(const intelhex& other);

    friend std::istream& operator>>(std::istream& in, intelhex& image);
    friend std::ostream& operator<<(std::ostream& out, intelhex& image);

    // Stores the length bytes of one data record whose hexadecimal digits start at data.
    void decodeDataRecord(unsigned char length, unsigned long offset,
                          std::string::const_iterator data);
    // Two hexadecimal digits to a byte; anything else is recorded as an error.
    unsigned char stringToHex(std::string value);
    std::string ulToHexString(unsigned long value);
    std::string ucToHexString(unsigned char value);
    std::string ulToString(unsigned long value);
    void addWarning(std::string message);
    void addError(std::string message);

    struct StartSegment {
        unsigned short cs = 0;
        unsigned short ip = 0;
        bool exists = false;
    };
    struct StartLinear {
        unsigned long eip = 0;
        bool exists = false;
    };

    // The image with the cursor its clients walk it by, the reader's address state, the start
    // addresses, the numbered messages, and the flags that shape reading and writing.
    Memory memory;
    Memory::iterator cursor;
    std::pair<Memory::iterator, bool> lastInsert;
    unsigned long currentAddress = 0;
    StartSegment startSegment;
    StartLinear startLinear;
    std::list<std::string> warnings;
    unsigned long warningCount = 0;
    std::list<std::string> errors;
    unsigned long errorCount = 0;
    bool eofSeen = false;
    bool verbose = false;
    bool segmentMode = false;

private:
    void decodeLine(const std::string& word, unsigned long lineNumber);
    void writeSegmentMode(std::ostream& out);
};
