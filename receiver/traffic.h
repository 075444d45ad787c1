// GDL90 traffic and ownship reports (IDs 10 and 20) and UAT basic and long reports (IDs 30 and
// 31). The pure readers of their layouts are declared here; traffic.cpp also holds the target
// table they feed.
#pragma once

#include "gdl90types.h"

#include <cstdint>

namespace traffic {

// These write the fields the message carries into `target` and leave every other field as it
// was, so a newly constructed target keeps its initial values where the message has nothing.
// A field whose bytes lie beyond the received length is left alone, and so is its flag. The
// arrival times are not touched: the caller stamps them.

// The GDL90 horizontal velocity code for "no velocity". It is stored as sent, but a target with
// that speed gets no lead point and is not dead-reckoned.
constexpr int32_t kNoHorizontalVelocity = 0xFFF;

// GDL90 traffic or ownship report; the lead point is computed when position, speed and track
// were all received and the speed is not the "no velocity" code.
void ParseGDL90Report(const uint8_t* data, int length, GDL90Target& target);

// UAT state vector of a basic or long report: sets `fromUAT` and `emitterCategory` = 0.
void ParseUATStateVector(const uint8_t* data, int length, GDL90Target& target);

// UAT mode status of a long report: the base-40 call sign and emitter category of payload
// types 1 and 3. Other payload types clear the call sign. Returns whether a call sign was
// stored.
bool ParseUATModeStatus(const uint8_t* data, int length, GDL90Target& target);

// One base-40 call sign digit as a character: 0-9 digits, 10-35 letters, 36-39 a space.
char Base40Char(unsigned digit);

} // namespace traffic
