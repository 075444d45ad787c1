// DLAC, the 6-bit character code of FIS-B texts: the bit reader and the character table shared
// by the text products, the short text fields of other products and the 1090ES identification.
#pragma once

#include <cstdint>

// The character of each 6-bit code (codes 0 and 27 end a text; 28 is the TAB prefix).
extern const unsigned char kDLACCharacters[64];
