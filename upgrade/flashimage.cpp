// The sector table, the block walk and the image check of the firmware upgrade.
#include "flashimage.h"

#include <algorithm>
#include <sstream>

// Turns a decoded firmware image into blocks of 32-bit words and decides whether the image may be
// flashed. The block walk shares one position, the image's cursor: FlashBlocks rewinds it, and
// each NextFlashBlock call moves it on. CheckFlashImage runs that walk on a copy and looks up
// block addresses in this table, whose sector ends are exclusive.
const FlashSector f407_flash[kFlashSectorCount] = {
    {0, 16384, 0x08000000, 0x08004000, 0x00},   {1, 16384, 0x08004000, 0x08008000, 0x08},
    {2, 16384, 0x08008000, 0x0800C000, 0x10},   {3, 16384, 0x0800C000, 0x08010000, 0x18},
    {4, 65536, 0x08010000, 0x08020000, 0x20},   {5, 131072, 0x08020000, 0x08040000, 0x28},
    {6, 131072, 0x08040000, 0x08060000, 0x30},  {7, 131072, 0x08060000, 0x08080000, 0x38},
    {8, 131072, 0x08080000, 0x080A0000, 0x40},  {9, 131072, 0x080A0000, 0x080C0000, 0x48},
    {10, 131072, 0x080C0000, 0x080E0000, 0x50}, {11, 131072, 0x080E0000, 0x08100000, 0x58},
};

unsigned short FindFlashSector(unsigned int address) {
    const FlashSector* sector = FlashSectorOf(address);
    return sector ? sector->code : 11;
}

// Since the end is exclusive, 0x08010000 belongs to sector 4, not 3. An address outside the table
// gives null, which callers must test.
const FlashSector* FlashSectorOf(unsigned long address) {
    for (const FlashSector& s : f407_flash) {
        if (s.start <= address && address < s.end)
            return &s;
    }
    return nullptr;
}

// Continues from the cursor, which must already be set. A block ends when it is full, the data
// runs out or a word lacks a byte; with the cursor at the end it comes back without words.
FlashBlock NextFlashBlock(intelhex& image) {
    FlashBlock block;
    const auto end = image.memory.end();
    if (image.cursor == end)
        return block;
    block.start = static_cast<uint32_t>(image.cursor->first);
    unsigned long address = image.cursor->first;
    for (;;) {
        uint32_t word = 0;
        bool complete = true;
        for (unsigned int k = 0; k < 4; ++k) {
            if (image.cursor != end && image.cursor->first == address + k) {
                // The lowest address fills the lowest bits: bytes 01 02 03 04 become 0x04030201. A
                // missing byte leaves its eight bits zero.
                word |= static_cast<uint32_t>(image.cursor->second) << (8 * k);
                ++image.cursor;
            } else {
                complete = false;
            }
        }
        block.words.push_back(word);
        address += 4;
        if (block.words.size() == kFlashBlockWords || image.cursor == end || !complete)
            return block;
    }
}

std::vector<FlashBlock> FlashBlocks(intelhex& image) {
    std::vector<FlashBlock> blocks;
    image.cursor = image.memory.begin();
    while (image.cursor != image.memory.end())
        blocks.push_back(NextFlashBlock(image));
    return blocks;
}

FlashImageCheck CheckFlashImage(const intelhex& source) {
    FlashImageCheck check;
    // The walk moves the cursor, so it needs a copy that is not const.
    intelhex image = source;
    check.bytes = static_cast<unsigned long>(image.memory.size());
    for (const auto& entry : image.memory) {
        // Range ends are inclusive: addresses 0x100, 0x101 and 0x104 give (0x100, 0x101) and
        // (0x104, 0x104).
        if (!check.ranges.empty() && check.ranges.back().second + 1 == entry.first)
            check.ranges.back().second = entry.first;
        else
            check.ranges.emplace_back(entry.first, entry.first);
    }

    std::string outside;
    for (const FlashBlock& block : FlashBlocks(image)) {
        ++check.blocks;
        check.wordsSent += static_cast<unsigned long>(block.words.size());
        const unsigned long first = block.start;
        // Counts whole words, padding included: two words from 0x08010000 end at 0x08010007.
        const unsigned long last = first + 4 * block.words.size() - 1;
        for (unsigned long a : {first, last}) {
            const FlashSector* sector = FlashSectorOf(a);
            if (sector && std::find(check.sectors.begin(), check.sectors.end(), sector->index) ==
                              check.sectors.end())
                check.sectors.push_back(sector->index);
            // Keeps only the first offending address for the message.
            if ((!sector || (sector->index != 4 && sector->index != 6)) && outside.empty())
                outside = image.ulToHexString(a);
        }
    }
    std::sort(check.sectors.begin(), check.sectors.end());

    // The first matching test supplies the problem, so decoding errors hide the later ones; an
    // empty problem means acceptance.
    if (image.errorCount > 0)
        check.problem = "the image decoded with " + image.ulToString(image.errorCount) +
                        (image.errorCount == 1 ? " error" : " errors");
    else if (check.bytes == 0)
        check.problem = "the image holds no data";
    else if (!image.eofSeen)
        check.problem = "the image has no end-of-file record: the file is cut short";
    else if (!outside.empty())
        check.problem = "the image writes at 0x" + outside +
                        ", outside the sectors 4 and 6 that the upgrade erases for it";
    check.accepted = check.problem.empty();
    return check;
}

void ReadFlashImage(const std::string& content, intelhex& image) {
    // Text from the first NUL on is dropped; without a NUL, find returns npos and substr keeps
    // everything.
    std::istringstream text(content.substr(0, content.find('\0')));
    text >> image;
}
