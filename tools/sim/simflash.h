// The simulated unit's flash: an STM32F407 whose boot image occupies sectors 0 to 2. Sectors
// start with contents the simulation does not know (the old application); an erased sector takes
// each byte once, and what was written since the erase is what a dump shows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

class SimFlash {
public:
    // Whether the unit's application counts as whole before sector 3 is erased.
    explicit SimFlash(bool applicationValid) : initialValid_(applicationValid) {}

    // Why the sector with this code cannot be erased, or an empty string.
    std::string eraseRefusal(int32_t code) const;
    // Returns the index of the sector erased.
    int erase(int32_t code);
    // Why these words cannot be written from address on, or an empty string: every byte must
    // lie in the flash and be erased.
    std::string writeRefusal(uint32_t address, const std::vector<int32_t>& words) const;
    void write(uint32_t address, const std::vector<int32_t>& words);

    // Sector 3 starts with the value 2 when the application is whole.
    bool applicationValid() const;
    // The bytes written since their sector was erased, as Intel HEX text.
    std::string dumpHex() const;
    const std::map<unsigned long, unsigned char>& written() const { return written_; }

private:
    bool initialValid_;
    std::array<bool, 12> erased_{};
    std::map<unsigned long, unsigned char> written_;
};

} // namespace sim
