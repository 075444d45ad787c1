// The GDL90 de-framer: the one state machine that turns a byte stream into checked messages
// (flags, escapes, the overflow and length limits, the CRC test), with the frame buffer it
// collects into. The live path and the track scan each drive one of their own.
#pragma once

#include "gdl90protocol.h"

#include <cstdint>

// Told what the de-framer finds, as it finds it.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A closed frame with a correct CRC: the message without the two CRC bytes, 1 to 509 bytes.
    virtual void FrameAccepted(const unsigned char* message, uint32_t length) = 0;
    // A closed frame of 3 bytes or more whose CRC did not match, or longer than kMaxFrame.
    virtual void FrameRejected() = 0;
    // A frame abandoned when it reached kFrameOverflow bytes without a closing flag.
    virtual void FrameOverflowed() = 0;
};

class Deframer {
public:
    // `state` is where the state machine keeps its state between calls, so that frames may span
    // them: 0 hunting for a flag, 1 after an opening flag, 2 inside a frame, 3 after an escape.
    explicit Deframer(uint32_t& state) : state(state) {}
    Deframer(const Deframer&) = delete;
    Deframer& operator=(const Deframer&) = delete;

    // Feeds length bytes; the sink hears of every frame they close or abandon, in order.
    void Feed(const unsigned char* data, int length, FrameSink& sink);

private:
    void CloseFrame(FrameSink& sink);

    uint32_t& state;
    unsigned char buffer[gdl90::kFrameBufferSize];
    uint32_t size = 0; // bytes collected, CRC included
};
