// The unit's flash as the upgrade sees it: the STM32F407 sector table, the sector lookup, the
// check of an image before anything is sent, and the walk that cuts an image into the blocks of
// flash words that the write command carries. Plain C++, free of Qt.
#pragma once

#include "intelhex.h"

#include <cstdint>
#include <string>
#include <vector>

struct FlashSector {
    unsigned int index;
    uint64_t size;
    uint32_t start;
    uint32_t end;  // exclusive
    uint16_t code; // the sector number as the unit's flash controller takes it: index x 8
};

constexpr int kFlashSectorCount = 12;
extern const FlashSector f407_flash[kFlashSectorCount];

// The code of the sector holding address, searching from sector 0; 11 when none holds it.
unsigned short FindFlashSector(unsigned int address);
// The table entry holding address, or nullptr.
const FlashSector* FlashSectorOf(unsigned long address);

// Addresses the upgrade relies on: the first word of sector 3 holds the value that tells the
// unit its application is whole; sectors 4 and 6 take the application image.
constexpr uint32_t kFlashValidWordAddress = 0x0800C000;
constexpr uint32_t kFlashValidWordValue = 2;
constexpr uint32_t kFlashEraseAddresses[3] = {0x0800C000, 0x08010000, 0x08040000};
constexpr int kFlashBlockWords = 32;

struct FlashBlock {
    uint32_t start = 0;
    std::vector<uint32_t> words;
};

// The next block from image.cursor on, which it advances past the bytes the block holds. A
// block takes little-endian words of four consecutive addresses from its start; it ends after
// 32 words, after the word holding the image's last byte, or after the first word that misses
// a byte (missing bytes are 0). The cursor must not be at the end.
FlashBlock NextFlashBlock(intelhex& image);
// Every block of the image, from its first byte (the cursor is left at the end).
std::vector<FlashBlock> FlashBlocks(intelhex& image);

// What an image would do to the unit, and whether the upgrade accepts it.
struct FlashImageCheck {
    bool accepted = false;
    std::string problem; // why not, for a person
    unsigned long bytes = 0;
    std::vector<std::pair<unsigned long, unsigned long>> ranges; // [first, last] runs
    std::vector<unsigned int> sectors; // indexes of the sectors the blocks write into
    unsigned long blocks = 0;
    unsigned long wordsSent = 0;
};

// The upgrade erases sectors 3, 4 and 6 and writes the closing word into sector 3 itself, so an
// image is accepted only when it decoded without an error, holds at least one byte, ends with
// its end-of-file record (a file cut at a record boundary decodes cleanly but lacks it), and
// every word its blocks write lies in sector 4 or 6.
FlashImageCheck CheckFlashImage(const intelhex& image);

// Decodes the content of an image file as the upgrade reads it: as text up to its first NUL
// byte, into image.
void ReadFlashImage(const std::string& content, intelhex& image);
