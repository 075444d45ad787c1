// FIS-B uplinks: the walk over the I-frames of one uplink message, the APDU header of each frame,
// the reassembly of segmented product files and the hand-over of every product to its decoder.
#include "uplink.h"

#include "../gdl90base.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace fisb {

bool ReadIFrame(const uint8_t* frame, unsigned available, IFrame* out) {
    if (available < 2)
        return false;
    IFrame f;
    f.length = (unsigned(frame[0]) << 1) | (frame[1] >> 7);
    f.type = frame[1] & 0x0F;
    if (f.length == 0 || f.length + 2 > available)
        return false;
    *out = f;
    return true;
}

std::vector<IFrame> WalkUplinkPayload(const uint8_t* payload, unsigned payloadLength) {
    std::vector<IFrame> frames;
    unsigned offset = kUplinkHeaderSize;
    IFrame f;
    while (offset < payloadLength && ReadIFrame(payload + offset, payloadLength - offset, &f)) {
        f.offset = offset;
        frames.push_back(f);
        offset += f.Size();
    }
    return frames;
}

bool ParseAPDUHeader(const uint8_t* frame, unsigned length, APDUHeader* out) {
    // Frame bytes 2 to L + 1 hold the frame data; every header needs at least bytes 2 to 5.
    if (length < 4)
        return false;
    APDUHeader h;
    h.productId = (unsigned(frame[2] & 0x1F) << 6) | (frame[3] >> 2);
    h.segmentFlag = (frame[3] >> 1) & 1;
    h.timeOption = (unsigned(frame[3] & 1) << 1) | (frame[4] >> 7);
    if (h.timeOption == 0 || h.timeOption == 1) {
        // Hours and minutes, and with option 1 the seconds: 4 or 5 header bytes.
        h.hours = (frame[4] >> 2) & 0x1F;
        h.minutes = (unsigned(frame[4] & 0x03) << 4) | (frame[5] >> 4);
        const unsigned header = h.timeOption == 0 ? 4 : 5;
        if (length < header)
            return false;
        if (h.timeOption == 1)
            h.seconds = (unsigned(frame[5] & 0x0F) << 2) | (frame[6] >> 6);
        h.dataOffset = header + 2;
        h.dataLength = length - header;
        *out = h;
        return true;
    }
    if (length < 5)
        return false;
    h.month = (frame[4] >> 3) & 0x0F;
    h.day = (unsigned(frame[4] & 0x07) << 2) | (frame[5] >> 6);
    h.hours = (frame[5] >> 1) & 0x1F;
    h.minutes = (unsigned(frame[5] & 1) << 5) | (frame[6] >> 3);
    if (h.timeOption == 3) {
        // Month, day, hours, minutes and seconds: 6 header bytes. Only option 2 is segmented.
        if (length < 6)
            return false;
        h.seconds = (unsigned(frame[6] & 0x07) << 3) | (frame[7] >> 5);
        h.dataOffset = 8;
        h.dataLength = length - 6;
        *out = h;
        return true;
    }
    if (!h.segmentFlag) {
        h.dataOffset = 7;
        h.dataLength = length - 5;
        *out = h;
        return true;
    }
    if (length < 9)
        return false;
    h.segmented = true;
    h.fileId = (unsigned(frame[6] & 0x07) << 7) | (frame[7] >> 1);
    h.fileLength = (unsigned(frame[7] & 1) << 8) | frame[8];
    h.apduNumber = (unsigned(frame[9]) << 1) | (frame[10] >> 7);
    // Later segments repeat six header bytes that carry nothing used here.
    const unsigned header = h.apduNumber == 1 ? 9 : 15;
    if (length < header)
        return false;
    h.dataOffset = header + 2;
    h.dataLength = length - header;
    *out = h;
    return true;
}

} // namespace fisb

namespace {

// "Segment : <file> <length> <number>", one line per segment received; formatted by hand, as it
// is written for every segment of every uplink.
void PrintSegmentLine(FILE* console, const fisb::APDUHeader& h) {
    char line[64] = "Segment : ";
    char* p = line + 10;
    char* const end = line + sizeof line;
    for (const unsigned value : {h.fileId, h.fileLength, h.apduNumber}) {
        p = std::to_chars(p, end, value).ptr;
        *p++ = ' ';
    }
    p[-1] = '\n';
    std::fwrite(line, 1, size_t(p - line), console);
}

} // namespace

void APDUChunkList::AddData(unsigned int apduNumber, unsigned char* data, int length) {
    auto it = chunks.begin();
    while (it != chunks.end() && it->apduNumber < apduNumber)
        ++it;
    if (it != chunks.end() && it->apduNumber == apduNumber)
        return;
    APDUDataChunk chunk;
    chunk.apduNumber = apduNumber;
    if (length > 0)
        chunk.data.assign(data, data + length);
    chunks.insert(it, std::move(chunk));
    bytes += std::size_t(std::max(length, 0));
    --missing;
}

void APDUChunkList::GetData(std::vector<unsigned char>& out) {
    for (const APDUDataChunk& c : chunks)
        out.insert(out.end(), c.data.begin(), c.data.end());
}

void APDUChunkList::RemoveOldElements(unsigned int stamp, unsigned int length) {
    chunks.clear();
    bytes = 0;
    timeStamp = stamp;
    fileLength = length;
    missing = length;
}

bool APDUAccumulator::AddData(unsigned int fileId, unsigned int apduNumber, unsigned char* data,
                              int length, unsigned int timeStamp, unsigned int fileLength) {
    auto it = files.find(fileId);
    if (it == files.end()) {
        it = files.emplace(fileId, APDUChunkList()).first;
        it->second.RemoveOldElements(timeStamp, fileLength);
        it->second.begun = ++issues;
    } else if (it->second.timeStamp != timeStamp) {
        pendingBytes -= it->second.bytes;
        it->second.RemoveOldElements(timeStamp, fileLength);
        it->second.begun = ++issues;
    }
    const std::size_t before = it->second.bytes;
    it->second.AddData(apduNumber, data, length);
    pendingBytes += it->second.bytes - before;
    const bool complete = it->second.missing == 0;
    while (files.size() > kMaxPendingFiles || (pendingBytes > kMaxPendingBytes && files.size() > 1))
        DropOldestExcept(fileId);
    return complete;
}

void APDUAccumulator::DropOldestExcept(uint32_t keep) {
    auto oldest = files.end();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it->first != keep && (oldest == files.end() || it->second.begun < oldest->second.begun))
            oldest = it;
    if (oldest == files.end())
        return;
    pendingBytes -= oldest->second.bytes;
    files.erase(oldest);
}

void APDUAccumulator::GetDataAndClear(unsigned int fileId, std::vector<unsigned char>& out) {
    auto it = files.find(fileId);
    if (it == files.end())
        return;
    it->second.GetData(out);
    pendingBytes -= it->second.bytes;
    files.erase(it);
}

void CGDL90Base::DecodeUplinkReport(GDL90Message& msg) {
    DecodeUplinkReport(msg, Now());
}

void CGDL90Base::DecodeUplinkReport(GDL90Message& msg, TimeMs now) {
    // The payload follows the ID and the three time-of-reception bytes: 432 bytes, or as many as
    // a short message holds, and then the walk ends where its data ends.
    unsigned char* payload = msg.data + fisb::kUplinkPayloadOffset;
    const unsigned received = unsigned(std::clamp<int>(msg.length - int(fisb::kUplinkPayloadOffset),
                                                       0, int(fisb::kUplinkPayloadLength)));
    if (received > fisb::kUplinkHeaderSize) {
        unsigned char* next =
            DecodeIFrame(payload + fisb::kUplinkHeaderSize, received - fisb::kUplinkHeaderSize);
        while (next) {
            const auto d = unsigned(next - payload);
            if (d >= received)
                break;
            next = DecodeIFrame(next, received - d);
        }
    }
    lastUplinkTime = now;
}

unsigned char* CGDL90Base::DecodeIFrame(unsigned char* frame, unsigned int available) {
    fisb::IFrame f;
    if (!fisb::ReadIFrame(frame, available, &f))
        return nullptr;
    unsigned char* next = frame + f.Size();
    fisb::APDUHeader h;
    // A frame too short for its own header carries no data: skipped like a frame of another type.
    if (f.type != 0 || !fisb::ParseAPDUHeader(frame, f.length, &h))
        return next;
    unsigned char* data = frame + h.dataOffset;
    unsigned length = h.dataLength;
    std::vector<unsigned char> assembled;
    if (h.segmented) {
        PrintSegmentLine(seams.console, h);
        if (!apduAccumulator.AddData(h.fileId, h.apduNumber, data, int(length), h.TimeStamp(),
                                     h.fileLength))
            return next;
        apduAccumulator.GetDataAndClear(h.fileId, assembled);
        length = unsigned(assembled.size());
        if (!assembled.empty())
            data = assembled.data();
    }
    DispatchProduct(h.productId, data, length, h.hours, h.minutes);
    return next;
}

void CGDL90Base::DispatchProduct(unsigned productId, unsigned char* data, unsigned length,
                                 unsigned hours, unsigned minutes) {
    // The observer hears of a product only when a decoder takes it, just before it runs.
    const auto observe = [&] {
        if (seams.productObserver)
            seams.productObserver(productId, length, hours, minutes);
    };
    switch (productId) {
    case gdl90::NOTAMOverlay:
    case gdl90::AIRMETOverlay:
    case gdl90::SIGMETOverlay:
        observe();
        DecodeAerodromeAirspacePayload(data, int(length), int(productId));
        break;
    case gdl90::SUAStatus:
        observe();
        DecodeSUARecord(data, int(length));
        break;
    case gdl90::RegionalNEXRAD:
        observe();
        DecodeNEXRAD(data, length, hours, minutes);
        break;
    case gdl90::CONUSNEXRAD:
        observe();
        DecodeCONUSNEXRAD(data, length, hours, minutes);
        break;
    case gdl90::GenericText:
        observe();
        DecodeDLAC(data, length);
        break;
    default:
        break;
    }
}
