// Fuzzes the FIS-B decoders on exactly the bytes given: the I-frame walk and APDU header of an
// uplink payload, the text decoder and its classification, the SUA record, the short-field DLAC
// decoder, and the receiver's own uplink path with reassembly behind it.
#include "fisb/dlac.h"
#include "fisb/sua.h"
#include "fisb/uplink.h"
#include "gdl90base.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CGDL90* gdl = [] {
        auto* g = new CGDL90(0);
        g->SetConsole(std::fopen("/dev/null", "w"));
        return g;
    }();
    // An exact copy, so that any read past the end is caught.
    auto bytes = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size)
        std::memcpy(bytes.get(), data, size);
    const auto length = unsigned(size);

    for (const fisb::IFrame& f : fisb::WalkUplinkPayload(bytes.get(), length)) {
        fisb::APDUHeader h;
        fisb::ParseAPDUHeader(bytes.get() + f.offset, f.length, &h);
    }
    char text[fisb::kDLACTextLimit + 1];
    const int n = fisb::DecodeDLACText(bytes.get(), length, text);
    fisb::TextReport report;
    fisb::ClassifyTextReport(text, n, &report);
    fisb::SUAFields sua;
    fisb::DecodeSUAProduct(bytes.get(), int(length), &sua);
    std::vector<unsigned char> out(size_t(length) * 8 / 6 + 1);
    CGDL90Base::DecodeDLACIntoBuffer(bytes.get(), length, out.data());

    GDL90Message msg;
    msg.data[0] = 7;
    const size_t body = std::min(size, sizeof msg.data - 1);
    std::memcpy(msg.data + 1, data, body);
    msg.length = int(body + 1);
    gdl->DecodeMessage(msg);
    return 0;
}
