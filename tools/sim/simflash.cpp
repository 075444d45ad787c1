// The simulated flash: sector erase, word writes into erased flash only, and the dump.
#include "simflash.h"

#include "flashimage.h"
#include "intelhex.h"

#include <sstream>

namespace sim {

namespace {
// An erase aimed at a sector index below this is refused, so the boot image stays in place.
constexpr unsigned int kBootImageSectors = 3; // sectors 0 to 2

std::string hex(unsigned long value) {
    intelhex format;
    return "0x" + format.ulToHexString(value);
}

// Commands name a sector by its code, not its index, so the table is searched; null for a code
// that is not in it.
const FlashSector* sectorForCode(int32_t code) {
    for (const FlashSector& s : f407_flash) {
        if (s.code == code)
            return &s;
    }
    return nullptr;
}
} // namespace

std::string SimFlash::eraseRefusal(int32_t code) const {
    const FlashSector* sector = sectorForCode(code);
    if (!sector)
        return "no sector has the code " + std::to_string(code);
    if (sector->index < kBootImageSectors)
        return "sector " + std::to_string(sector->index) + " holds the boot image";
    return std::string();
}

// Call eraseRefusal() first: an unknown code gives a null sector, which is dereferenced here
// unchecked.
int SimFlash::erase(int32_t code) {
    const FlashSector* sector = sectorForCode(code);
    erased_[sector->index] = true;
    // Forgets the bytes from start up to but not including end, so they can be written again.
    written_.erase(written_.lower_bound(sector->start), written_.lower_bound(sector->end));
    return static_cast<int>(sector->index);
}

// Tests each byte before write() stores the first one, so a refused command leaves the flash
// unchanged.
std::string SimFlash::writeRefusal(uint32_t address, const std::vector<int32_t>& words) const {
    for (std::size_t i = 0; i < 4 * words.size(); ++i) {
        const unsigned long at = static_cast<unsigned long>(address) + i;
        const FlashSector* sector = FlashSectorOf(at);
        if (!sector)
            return "byte at " + hex(at) + " lies outside the flash";
        if (!erased_[sector->index] || written_.count(at))
            return "byte at " + hex(at) + " is not erased";
    }
    return std::string();
}

void SimFlash::write(uint32_t address, const std::vector<int32_t>& words) {
    unsigned long at = address;
    for (int32_t w : words) {
        // Stored low byte first: 0x12345678 becomes 78 56 34 12.
        const auto word = static_cast<uint32_t>(w);
        for (unsigned int k = 0; k < 4; ++k)
            written_[at++] = static_cast<unsigned char>(word >> (8 * k));
    }
}

// Until sector 3 is erased the constructor's answer stands. Afterwards the four bytes of the valid
// word must have been written, so an interrupted upgrade does not count as whole.
bool SimFlash::applicationValid() const {
    if (!erased_[3])
        return initialValid_;
    unsigned long at = kFlashValidWordAddress;
    for (unsigned int k = 0; k < 4; ++k, ++at) {
        const auto it = written_.find(at);
        if (it == written_.end() || it->second != ((kFlashValidWordValue >> (8 * k)) & 0xFF))
            return false;
    }
    return true;
}

std::string SimFlash::dumpHex() const {
    intelhex image;
    image.memory = written_;
    std::ostringstream out;
    out << image;
    return out.str();
}

} // namespace sim
