// The GDL90 frame check sequence, CRC-CCITT (polynomial 0x1021, initial value 0): the one table,
// generated once, and the two ways of computing it over bytes, a byte at a time and eight.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte-at-a-time table, filled by CrcInit (and by every receiver's constructor).
extern uint16_t crc16Table[256];
void CrcInit();
uint16_t CrcCompute(unsigned char* data, unsigned int length);

// The same value as CrcCompute, eight bytes per step; needs no CrcInit.
uint16_t CrcComputeFast(const unsigned char* data, std::size_t length);
