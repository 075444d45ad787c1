// The command frame as it travels to the unit: the command IDs, the little-endian command record,
// its Fletcher-16 checksum and the COBS encoding with its 0x00 delimiter. Plain functions over
// bytes, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>

// The commands the unit understands, by the ID that opens their record, with the arguments each
// takes.
enum CommandID : unsigned int {
    kCmdBootSwitchFirst = 2,   // 1 word, 0
    kCmdOrientationMatrix = 3, // 9 matrix entries x 32768, then the orientation flag
    kCmdResetEEPROM = 4,       // 1 word, 0: the unit's factory orientation
    kCmdAccelXBias = 5,
    kCmdAccelYBias = 6,
    kCmdAccelZBias = 7,
    kCmdSaveEEPROM = 8, // 1 word, 0
    kCmdGyroXBias = 9,
    kCmdGyroYBias = 10,
    kCmdGyroZBias = 11,
    kCmdEraseFlashSector = 12, // 1 word, the sector code
    kCmdWriteFlash = 13,       // start address, n, then n data words
    kCmdBootSwitchStep = 14,   // 1 word, 0
    kCmdBootSwitchLast = 15,   // 1 word; also closes an upgrade
    kCmdSelect1090Input = 16,  // 1 word, 0 or 1
};

// Record: command ID (2 bytes), sequence number, argument count, then the 32-bit arguments.
constexpr std::size_t kCommandHeaderSize = 4;
constexpr unsigned int kMaxCommandArguments = 127;
constexpr std::size_t kCommandChecksumSize = 2;
// The longest record, checksum included: 4 + 4 * 127 + 2 = 514 bytes.
constexpr std::size_t kMaxCommandRecordSize =
    kCommandHeaderSize + 4 * kMaxCommandArguments + kCommandChecksumSize;
// COBS adds one code byte, and one more after every run of 254 non-zero bytes.
constexpr std::size_t CobsMaxEncodedSize(std::size_t length) {
    return length + kCommandChecksumSize + 1 + (length + kCommandChecksumSize) / 254;
}
// The fixed buffers a command is framed in: the record and the frame a sender thread holds.
constexpr std::size_t kCommandRecordBufferSize = 1024;
constexpr std::size_t kCommandFrameBufferSize = 2048;
static_assert(CobsMaxEncodedSize(kMaxCommandRecordSize) + 1 <= kCommandFrameBufferSize,
              "the longest frame must fit a sender thread's buffer");

// Fletcher-16 with both sums starting at 0xFF and folded into 1 to 255, so that neither
// checksum byte is ever 0. Returns sum2 in the high byte and sum1 in the low byte.
uint16_t fletcher16(const unsigned char* data, std::size_t length);

// Encodes length bytes followed by their two checksum bytes (sum2, then sum1) into out, which
// must hold CobsMaxEncodedSize(length) bytes. Writes no delimiter; returns the encoded length.
std::size_t cobs_encode(const unsigned char* in, std::size_t length, unsigned char* out);

// Decodes one frame (its trailing 0x00 delimiter may be included) into out, which must hold
// length bytes, and verifies the checksum. Returns the payload length without the checksum, or
// 0 for a frame that is malformed (a zero byte inside, a run past the end, too short) or whose
// checksum does not match.
std::size_t cobs_decode(const unsigned char* in, std::size_t length, unsigned char* out);

// The sequence number of a framed command (the record's third byte, read under the COBS code
// bytes without checking the checksum), or -1 when the frame is too short to hold one.
int CommandFrameSequence(const unsigned char* frame, std::size_t length);

// Lays out the record of one command (first word cmd | sequence << 16 | count << 24, then the
// count arguments, all little-endian) into record, which must hold 4 + 4 * count bytes.
// Returns the record length, or 0 when count is above kMaxCommandArguments.
std::size_t BuildCommandRecord(unsigned int cmd, uint8_t sequence, const int32_t* data,
                               unsigned int count, unsigned char* record);

// Frames one command into frame (kCommandFrameBufferSize bytes): record, checksum, COBS and
// the delimiter. Works on the stack only. Returns the frame length, delimiter included, or 0
// when count is above kMaxCommandArguments.
std::size_t FrameCommand(unsigned int cmd, uint8_t sequence, const int32_t* data,
                         unsigned int count, unsigned char* frame);
