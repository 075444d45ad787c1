// Fuzzes the FIS-B text path. Byte 0 even: the rest is a sequence of uplink payloads and clock
// steps (fuzzinput.h), each record sent as an ID 7 message through DecodeUplinkReport into a
// reset receiver, so that I-frames, APDU reassembly across uplinks and every product decoder
// behind them run. Odd: the rest is product data for DecodeDLAC (with a text handler that checks
// the lengths it is given), DecodeDLACIntoBuffer into a buffer of exactly length * 8 / 6 + 1 bytes, and
// the pure text, SUA and I-frame readers, each on a copy of exactly the input's size.
#include "fisb/dlac.h"
#include "fisb/sua.h"
#include "fisb/uplink.h"
#include "fuzzinput.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Station and text are parts of one decoded text, which the decoder cuts at kDLACTextLimit
// characters (TAB codes expand, so the product's length gives no tighter bound).
class CheckingHandler : public GDL90TextHandler {
public:
    void HandleMETAR(std::string& s, const char* t) override { Check(s, t); }
    void HandleTAF(std::string& s, const char* t) override { Check(s, t); }
    void HandleWINDS(std::string& s, const char* t) override { Check(s, t); }
    void HandleNOTAM(std::string& s, const char* t) override { Check(s, t); }
    void HandlePIREP(std::string& s, const char* t) override { Check(s, t); }

private:
    void Check(const std::string& station, const char* text) const {
        if (station.size() + std::strlen(text) > size_t(fisb::kDLACTextLimit))
            __builtin_trap();
    }
};

void DecodeProductData(fuzzinput::Receiver& r, const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    const auto length = unsigned(size);

    CheckingHandler handler;
    r.gdl().textHandler = &handler;
    r.gdl().DecodeDLAC(p, length);
    r.gdl().textHandler = nullptr;

    std::vector<unsigned char> out(size_t(length) * 8 / 6 + 1);
    const int written = CGDL90Base::DecodeDLACIntoBuffer(p, length, out.data());
    if (written < 0 || size_t(written) > out.size())
        __builtin_trap();

    for (const fisb::IFrame& f : fisb::WalkUplinkPayload(p, length)) {
        fisb::APDUHeader h;
        fisb::ParseAPDUHeader(p + f.offset, f.length, &h);
    }
    char text[fisb::kDLACTextLimit + 1];
    const int n = fisb::DecodeDLACText(p, length, text);
    fisb::TextReport report;
    fisb::ClassifyTextReport(text, n, &report);
    fisb::SUAFields sua;
    fisb::DecodeSUAProduct(p, int(length), &sua);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    fuzzinput::Receiver r;
    if (data[0] & 1) {
        DecodeProductData(r, data + 1, size - 1);
        return 0;
    }
    CheckingHandler handler;
    r.gdl().textHandler = &handler;
    r.DecodeRecords(7, data + 1, size - 1);
    r.Step(80000);
    return 0;
}
