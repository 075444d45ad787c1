// Fuzzes the receiver's whole input path: arbitrary datagram bytes through the de-framer, then
// every queued message through DecodeMessage, then one pass of the target table.
#include "gdl90base.h"
#include "framebuilder.h"

#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CGDL90* gdl = [] {
        auto* g = new CGDL90(0);
        g->SetConsole(std::fopen("/dev/null", "w"));
        return g;
    }();
    if (size > 0 && (data[0] & 1)) {
        // Half of the inputs are message bodies that get a correct CRC and framing here, so the
        // decoders behind the CRC check see them.
        std::vector<uint8_t> frame = FrameGDL90(data + 1, size - 1);
        gdl->ParseBuffer(frame.data(), int(frame.size()));
    } else {
        // Raw bytes in two datagrams, so that frames also span datagrams.
        size_t cut = size ? data[0] % (size + 1) : 0;
        gdl->ParseBuffer(const_cast<unsigned char*>(data), int(cut));
        gdl->ParseBuffer(const_cast<unsigned char*>(data) + cut, int(size - cut));
    }
    GDL90Message msg;
    for (gdl->GetMessage(msg); msg.length > 0; gdl->GetMessage(msg))
        gdl->DecodeMessage(msg);
    gdl->UpdateTargetsStep(gdl->Now() + 80000);
    return 0;
}
