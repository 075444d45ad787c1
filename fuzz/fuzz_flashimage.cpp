// Fuzzes the firmware image check and the cutting of an image into flash blocks with the input as
// an image file's text (what vextral-flash --image and --check read). The blocks must carry every
// byte of the image at its address and nothing else but the zero fill of a word's missing bytes,
// each block at most 32 words, in address order without overlap; the check must agree with the
// blocks and the image (bytes, runs, blocks, words, sectors) and accept only an image without
// errors, with data and its end-of-file record, whose every written word lies in sector 4 or 6.
#include "flashimage.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace {
bool InUpgradeSectors(unsigned long address) {
    const FlashSector* s = FlashSectorOf(address);
    return s && (s->index == 4 || s->index == 6);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    intelhex image;
    {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        in >> image;
    }
    const intelhex::Memory memory = image.memory;
    const FlashImageCheck check = CheckFlashImage(image);
    if (image.memory != memory)
        __builtin_trap();
    const std::vector<FlashBlock> blocks = FlashBlocks(image);

    unsigned long words = 0, covered = 0;
    unsigned long long next = 0; // the first address after the previous block
    bool inside = true;
    std::vector<unsigned int> sectors;
    for (const FlashBlock& b : blocks) {
        if (b.words.empty() || b.words.size() > size_t(kFlashBlockWords) || b.start < next)
            __builtin_trap();
        // A block starts at an image byte.
        if (memory.find(b.start) == memory.end())
            __builtin_trap();
        for (size_t w = 0; w < b.words.size(); ++w) {
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned long long a = (unsigned long long)b.start + 4 * w + k;
                const unsigned byte = (b.words[w] >> (8 * k)) & 0xFF;
                const auto it = memory.find((unsigned long)a);
                if (it == memory.end() ? byte != 0 : byte != it->second)
                    __builtin_trap();
                if (it != memory.end())
                    ++covered;
            }
            if (!InUpgradeSectors(b.start + 4 * w))
                inside = false;
        }
        next = (unsigned long long)b.start + 4 * b.words.size();
        words += (unsigned long)b.words.size();
        for (unsigned long a : {(unsigned long)b.start, (unsigned long)(next - 1)})
            if (const FlashSector* s = FlashSectorOf(a))
                sectors.push_back(s->index);
    }
    if (covered != memory.size())
        __builtin_trap();
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());

    if (check.bytes != memory.size() || check.blocks != blocks.size() || check.wordsSent != words ||
        check.sectors != sectors)
        __builtin_trap();
    // The runs are the image's addresses, in order, each run as long as it can be.
    unsigned long inRuns = 0;
    for (size_t i = 0; i < check.ranges.size(); ++i) {
        const auto& r = check.ranges[i];
        if (r.second < r.first || (i > 0 && r.first <= check.ranges[i - 1].second + 1))
            __builtin_trap();
        inRuns += r.second - r.first + 1;
    }
    if (inRuns != memory.size())
        __builtin_trap();
    for (const auto& entry : memory) {
        const auto r = std::upper_bound(check.ranges.begin(), check.ranges.end(),
                                        std::make_pair(entry.first, ~0ul));
        if (r == check.ranges.begin() || std::prev(r)->second < entry.first)
            __builtin_trap();
    }

    const bool acceptable = image.errorCount == 0 && !memory.empty() && image.eofSeen && inside;
    if (check.accepted != acceptable || check.accepted != check.problem.empty())
        __builtin_trap();
    return 0;
}
