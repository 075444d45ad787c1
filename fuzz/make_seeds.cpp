// Writes the seed corpus of every fuzz target: messages shaped as the unit sends them (built by
// the simulated unit's message builders), framed or in the record layout of fuzzinput.h.
//   make_seeds DIR    writes DIR/<target>/<n> for each target
#include "fuzzinput.h"

#include "../tools/sim/es1090.h" // the simulator's, not the receiver's of the same name
#include "../tools/sim/traffic.h"
#include "cobs.h"
#include "fisbtexts.h"
#include "gdl90frame.h"
#include "groundstation.h"
#include "simmessages.h"

#include <QDateTime>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An uplink (ID 7) holding one I-frame of type 0 per product, each APDU with time option 0 (hours
// and minutes); the header is zero and the rest of the 424 bytes padding.
Bytes Uplink(const std::vector<std::pair<unsigned, Bytes>>& products) {
    std::vector<Bytes> frames;
    for (const auto& [productId, data] : products) {
        sim::FisbProduct p;
        p.productId = uint16_t(productId);
        p.hours = 18;
        p.minutes = 53;
        p.data = data;
        frames.push_back(sim::buildIFrame(0, sim::buildApdu(p)));
    }
    return sim::buildUplinkMessage(0x12, Bytes(gdl90::kUplinkHeaderSize, 0), frames);
}

// One segment of a product file (time option 2, S = 1) alone in an uplink.
Bytes UplinkSegment(unsigned productId, unsigned fileId, unsigned fileLength, unsigned apduNumber,
                    const Bytes& data) {
    const Bytes apdu = sim::buildSegmentApdu(uint16_t(productId), 12, 18, 18, 53, uint16_t(fileId),
                                             uint16_t(fileLength), uint16_t(apduNumber), data);
    return sim::buildUplinkMessage(0, Bytes(gdl90::kUplinkHeaderSize, 0),
                                   {sim::buildIFrame(0, apdu)});
}

// DLAC text as the ground station encodes it, without TABs.
Bytes Dlac(const std::string& text) {
    return sim::encodeDLAC(text, false);
}

// Messages of a busy second: heartbeat, status, attitude, pressure, AHRS status, ownship,
// GDL90 and UAT traffic (the same addresses twice, so reports merge), 1090ES and uplinks.
std::vector<Bytes> Messages(int variant) {
    std::vector<Bytes> out;
    sim::HeartbeatFields hb;
    hb.secondsSinceMidnight = 68000 + unsigned(variant);
    out.push_back(sim::buildHeartbeat(hb));
    sim::UnitStatusFields st;
    st.messageCounter = 1000 + unsigned(variant) * 7;
    st.utcHour = 18;
    st.utcMinute = 53;
    st.hdopTimes10 = 9;
    st.accel = {12, -40, 16384};
    out.push_back(sim::buildUnitStatus(st));
    sim::AttitudeFields att;
    att.roll = -152 + variant;
    att.pitch = 31;
    att.heading = 2705;
    att.lateralAccel = 12;
    att.turnRate = -30;
    if (variant & 1)
        att.extra = {1, -2, 3, 40000, -5, 6};
    out.push_back(sim::buildAttitudeSentence(att));
    out.push_back(sim::buildNoAttitudeSentence());
    out.push_back(sim::buildPressureSentence(101325 - variant * 10, 2150, 7));
    sim::AhrsStatusFields as;
    as.firmwareVersion = 23;
    as.ackSequence = uint8_t(variant);
    out.push_back(sim::buildAhrsStatus(as));

    sim::TrafficReportFields own;
    own.address = 0xA1B2C3;
    own.latitudeDeg = 47.45;
    own.longitudeDeg = -122.31;
    own.altitudeFt = 4500;
    own.speedKt = 120;
    own.trackDeg = 90;
    own.callsign = "N123AB";
    out.push_back(sim::buildTrafficReport(gdl90::OwnshipReport, own));
    for (int i = 0; i < 2; ++i) {
        sim::TrafficReportFields t = own;
        t.address = 0xABC000 + unsigned(variant % 3);
        t.latitudeDeg += 0.05 * i;
        t.trackDeg = 270;
        t.callsign = "UAL42";
        t.verticalRateFpm = -640;
        out.push_back(sim::buildTrafficReport(gdl90::TrafficReport, t));
    }
    for (int i = 0; i < 2; ++i) {
        sim::UatReportFields u;
        u.payloadType = i ? 1 : 0;
        u.address = 0xC0FFEE;
        u.latitudeDeg = 47.5 + 0.01 * i;
        u.longitudeDeg = -122.2;
        u.altitudeFt = 3000;
        u.northVelocityKt = 100;
        u.eastVelocityKt = -20;
        u.emitterCategory = 1;
        u.callsign = "N123AB";
        if (variant & 2)
            u.airGround = sim::AirGround::OnGround;
        out.push_back(i ? sim::buildUatLongReport(u) : sim::buildUatBasicReport(u));
    }
    // 1090ES (ID 106): the 14-byte squitter, parity not checked. DF 17 from one address: an even
    // and an odd airborne position, a velocity and an identification; then a DF 18 fine TIS-B.
    const Bytes es[] = {{0x58, 0xB9, 0x84, 0x17, 0x43, 0x2A, 0x91},
                        {0x58, 0xB9, 0x86, 0x15, 0x40, 0x2B, 0x12},
                        {0x99, 0x44, 0x10, 0x93, 0x08, 0x04, 0x0A},
                        {0x20, 0x15, 0x6C, 0x32, 0xCB, 0x08, 0x20}};
    for (const Bytes& me : es) {
        Bytes m{gdl90::ES1090Message, 0x8D, 0xA1, 0xB2, 0xC4};
        m.insert(m.end(), me.begin(), me.end());
        m.insert(m.end(), {0x00, 0x00, 0x00});
        out.push_back(m);
    }
    out.push_back(Bytes{gdl90::ES1090Message, 0x92, 0xA1, 0xB2, 0xC5, 0x58, 0xB9, 0x84, 0x17, 0x43,
                        0x2A, 0x91, 0, 0, 0});
    const char* texts[] = {"METAR KABC 121853Z 27008KT 10SM CLR 12/M03 A3002",
                           "SPECI KXYZ 121900Z 18015G25KT 3SM -RA BR OVC008",
                           "TAF KABC 121720Z 1218/1318 27010KT P6SM SCT040",
                           "WINDS SEA 121200Z 3000 2720 6000 2825+05",
                           "PIREP SEA UA /OV SEA090020/TM 1850/FL080/TP C172/TB LGT",
                           "NOTAM-TFR FDC 1/2345 ZSE WA..AIRSPACE"};
    out.push_back(Uplink({{gdl90::GenericText, Dlac(texts[variant % 6])},
                          {gdl90::GenericText, Dlac(texts[(variant + 1) % 6])}}));
    out.push_back(
        Uplink({{gdl90::SUAStatus, Dlac("SUA 1|W|R-6714|WA|A|1812001800|1812002359|0|18000|")}}));
    out.push_back(
        Uplink({{gdl90::RegionalNEXRAD, Bytes{0x88, 0x1C, 0x20, 0x13, 0x2F, 0x21, 0x41, 0x00}},
                {gdl90::CONUSNEXRAD, Bytes{0x08, 0x1C, 0x20, 0x13, 0x22, 0x11}}}));
    out.push_back(
        Uplink({{gdl90::NOTAMOverlay, Bytes{0x20, 0x40, 0x13, 0x10, 0x5D, 0x27, 0x00, 0x18, 0x12,
                                            0x35, 0x90, 0x24, 0x80, 0x01, 0x02, 0x03, 0x04}}}));
    const Bytes notam = Dlac("NOTAM-D SEA 12/345 SEA RWY 16L/34R CLSD");
    out.push_back(
        UplinkSegment(gdl90::NOTAMOverlay, 311, 2, 1, Bytes(notam.begin(), notam.begin() + 10)));
    out.push_back(
        UplinkSegment(gdl90::NOTAMOverlay, 311, 2, 2, Bytes(notam.begin() + 10, notam.end())));
    return out;
}

// A record's bytes: the message without its ID, which the target puts back.
Bytes WithoutId(const Bytes& m) {
    return m.empty() ? m : Bytes(m.begin() + 1, m.end());
}

// Seeds of the squitter, FIS-B, firmware image and log replay targets.
void MoreSeeds(std::map<std::string, std::vector<Bytes>>& seeds) {
    // Squitters of the simulated sky, with an ownship near it (47.45 N 122.31 W) and without.
    for (int own = 0; own < 2; ++own) {
        const int16_t lat = int16_t(47.45 / 90 * 32768), lon = int16_t(-122.31 / 180 * 32768);
        Bytes in{uint8_t(own), uint8_t(lat), uint8_t(lat >> 8), uint8_t(lon), uint8_t(lon >> 8)};
        for (quint64 i = 0; i < 40; ++i) {
            fuzzinput::PutMessage(in, WithoutId(sim::es1090SquitterMessage(i, qint64(i) * 50)));
            if (i % 10 == 9)
                fuzzinput::PutClockStep(in, 500);
        }
        seeds["fuzz_es1090"].push_back(in);
    }
    // The ground station's uplinks as a sequence (segmented products reassemble across them),
    // and each product's data alone for the DLAC and graphical product decoders.
    const QDateTime utc(QDate(2026, 12, 18), QTime(18, 53), Qt::UTC);
    sim::GroundStation station;
    for (int run = 0; run < 4; ++run) {
        Bytes in{0};
        for (uint64_t i = uint64_t(run) * 20; i < uint64_t(run + 1) * 20; ++i) {
            fuzzinput::PutMessage(
                in, WithoutId(station.nextUplink(i, qint64(i) * 250, 47.45, -122.31, utc)));
            if (i % 4 == 3)
                fuzzinput::PutClockStep(in, 1000);
        }
        seeds["fuzz_fisb"].push_back(in);
    }
    for (uint64_t i = 0; i < 20; ++i) {
        for (const sim::FisbProduct& p :
             sim::weatherProducts(i, qint64(i) * 250, 47.45, -122.31, utc)) {
            Bytes in;
            if (p.productId == gdl90::RegionalNEXRAD || p.productId == gdl90::CONUSNEXRAD)
                in = {uint8_t(p.productId - gdl90::RegionalNEXRAD),
                      uint8_t(p.hours | (p.minutes << 3))};
            else if (p.productId == gdl90::NOTAMOverlay || p.productId == gdl90::AIRMETOverlay ||
                     p.productId == gdl90::SIGMETOverlay)
                in = {2, uint8_t(p.productId == gdl90::NOTAMOverlay    ? 0
                                 : p.productId == gdl90::AIRMETOverlay ? 1
                                                                       : 2)};
            else
                continue;
            in.insert(in.end(), p.data.begin(), p.data.end());
            seeds["fuzz_fisbproducts"].push_back(in);
        }
    }
    seeds["fuzz_fisbproducts"].push_back(Bytes{3, 0, 0, 0, 0, 0x41, 0xC1, 0x2D, 0x06, 0, 0x0E});
    for (const char* text : {"METAR KABC 121853Z 27008KT 10SM CLR 12/M03 A3002",
                             "TAF KABC 121720Z 1218/1318 27010KT P6SM SCT040",
                             "PIREP SEA UA /OV SEA090020/TM 1850/FL080/TP C172/TB LGT"}) {
        Bytes in{1};
        const Bytes d = Dlac(text);
        in.insert(in.end(), d.begin(), d.end());
        seeds["fuzz_fisb"].push_back(in);
    }
    // The firmware image: its first records, its end, and the two address record types.
    std::ifstream hex(VEXTRAL_SOURCE_DIR "/firmware/Test1.hex");
    std::vector<std::string> lines;
    for (std::string line; std::getline(hex, line);)
        lines.push_back(line + "\n");
    if (!lines.empty()) {
        std::string head;
        for (size_t i = 0; i < lines.size() && i < 12; ++i)
            head += lines[i];
        const std::string tail = lines.back();
        for (const std::string& text :
             {head + tail, lines.front() + tail, std::string(":0400000508010000EE\n") + tail,
              std::string(":020000021000EC\n:0300300002337A1E\n") + tail}) {
            seeds["fuzz_intelhex"].push_back(Bytes(text.begin(), text.end()));
            seeds["fuzz_flashimage"].push_back(Bytes(text.begin(), text.end()));
        }
    }
    // Images at the edges of the upgrade's sectors: the last word of sector 4, a block that runs
    // from sector 4 into sector 5, and a lone byte in sector 3.
    for (const std::string text : {":020000040801F1\n:04FFFC00AABBCCDDF3\n:00000001FF\n",
                                   ":020000040801F1\n:08FFFC000102030405060708D9\n:00000001FF\n",
                                   ":020000040800F2\n:01C00000AA95\n:00000001FF\n"})
        seeds["fuzz_flashimage"].push_back(Bytes(text.begin(), text.end()));
    // Both start addresses, in either order (each once broke the target's round-trip check).
    for (const std::string text :
         {":0400000325850859EE\n0400000508010000EE", ":0400000508010000EE\n04:10303354B6269AA"})
        seeds["fuzz_intelhex"].push_back(Bytes(text.begin(), text.end()));
    // A short recorded log: the busy second's messages framed, a few to a datagram, 20 ms apart.
    const std::vector<Bytes> msgs = Messages(1);
    Bytes log;
    for (size_t i = 0; i < msgs.size(); i += 3) {
        Bytes datagram;
        for (size_t j = i; j < msgs.size() && j < i + 3; ++j) {
            const Bytes f = sim::frameMessage(msgs[j]);
            datagram.insert(datagram.end(), f.begin(), f.end());
        }
        const uint64_t delay = i ? 20000 : 0;
        for (int b = 0; b < 8; ++b)
            log.push_back(uint8_t(delay >> (8 * b)));
        for (int b = 0; b < 4; ++b)
            log.push_back(uint8_t(datagram.size() >> (8 * b)));
        log.insert(log.end(), datagram.begin(), datagram.end());
    }
    seeds["fuzz_replay"].push_back(log);
    seeds["fuzz_replay"].push_back(Bytes(log.begin(), log.begin() + long(log.size() / 2)));
}

void Write(const std::string& dir, int n, const Bytes& bytes) {
    std::ofstream(dir + "/" + std::to_string(n), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    std::map<std::string, std::vector<Bytes>> seeds;
    for (int variant = 0; variant < 6; ++variant) {
        const std::vector<Bytes> msgs = Messages(variant);
        // Each message alone, and the whole second as one input with a clock step in between.
        Bytes sequence;
        for (size_t i = 0; i < msgs.size(); ++i) {
            Bytes one;
            fuzzinput::PutMessage(one, msgs[i]);
            fuzzinput::PutMessage(sequence, msgs[i]);
            if (i == msgs.size() / 2)
                fuzzinput::PutClockStep(sequence, 1500);
            if (variant == 0) {
                seeds["fuzz_decode"].push_back(one);
                Bytes framed{1, 0};
                framed.insert(framed.end(), one.begin(), one.end());
                seeds["fuzz_stream"].push_back(framed);
                seeds["fuzz_ahrs"].push_back(msgs[i]);
            }
        }
        fuzzinput::PutClockStep(sequence, 80000);
        seeds["fuzz_decode"].push_back(sequence);
        Bytes framed{1, uint8_t(variant * 37)};
        framed.insert(framed.end(), sequence.begin(), sequence.end());
        seeds["fuzz_stream"].push_back(framed);
        // Raw datagrams as they travel, one with a bad CRC and one cut mid-frame.
        Bytes raw{0, uint8_t(variant * 23)};
        for (size_t i = 0; i < msgs.size(); ++i) {
            Bytes f =
                i == 3 ? sim::frameMessageWithCrc(msgs[i], 0x1234) : sim::frameMessage(msgs[i]);
            raw.insert(raw.end(), f.begin(), f.end());
        }
        raw.resize(raw.size() - size_t(variant));
        seeds["fuzz_stream"].push_back(raw);
    }
    // Command frames as the application sends them, and the codec at its edges.
    const int32_t args[4] = {32768, -1, 0, 0x7E7D0000};
    for (unsigned count = 0; count <= 4; ++count) {
        unsigned char frame[kCommandFrameBufferSize];
        const size_t n = FrameCommand(2 + count, uint8_t(count * 50), args, count, frame);
        seeds["fuzz_cobs"].push_back(Bytes(frame, frame + n));
        seeds["fuzz_commandframe"].push_back(Bytes(frame, frame + n));
    }
    // The longest command (a full write block with its address and count) crosses a 254-byte
    // COBS run; the flash commands as the upgrade sends them.
    {
        int32_t block[2 + 127] = {0x08010000, 125};
        for (int i = 2; i < 2 + 127; ++i)
            block[i] = int32_t(0x01010101u * unsigned(i));
        unsigned char frame[kCommandFrameBufferSize];
        size_t n = FrameCommand(13, 7, block, 127, frame);
        seeds["fuzz_commandframe"].push_back(Bytes(frame, frame + n));
        const int32_t sector = 32;
        n = FrameCommand(12, 8, &sector, 1, frame);
        seeds["fuzz_commandframe"].push_back(Bytes(frame, frame + n));
    }
    MoreSeeds(seeds);
    for (const auto& [target, list] : seeds) {
        const std::string dir = root + "/" + target;
        ::mkdir(root.c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
        for (size_t i = 0; i < list.size(); ++i)
            Write(dir, int(i), list[i]);
    }
    return 0;
}
