// DLAC text: the 6-bit alphabet and the short-field decoder used inside other products.
#include "dlac.h"

#include "../gdl90base.h"

const unsigned char kDLACCharacters[64] = {
    0,    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P',  'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 0,   0x09, 0x1D, 0x1E, '|',
    ' ',  '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
    '0',  '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?'};

int CGDL90Base::DecodeDLACIntoBuffer(unsigned char const* data, unsigned int length,
                                     unsigned char* out) {
    uint32_t bits = 0;
    int pending = 0;
    unsigned int next = 0;
    bool tab = false;
    int written = 0;
    for (;;) {
        while (pending < 24 && next < length) {
            bits = (bits << 8) | data[next++];
            pending += 8;
        }
        if (pending < 6)
            return written;
        pending -= 6;
        const unsigned code = (bits >> pending) & 0x3F;
        if (tab) {
            out[written++] = '\n';
            tab = false;
        } else if (code == 0 || code == 27) {
            out[written++] = 0;
            return written;
        } else if (code == 28) {
            tab = true;
        } else if (code == 30) {
            out[written++] = '\n';
        } else {
            out[written++] = kDLACCharacters[code];
        }
    }
}
