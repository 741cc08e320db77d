#pragma once
// Where an IR's decay meets its noise floor, and the automatic IR length built on it.
//
// Conventions: lengths and indices in samples, levels in dB. Pure functions over
// private copies; safe on any thread; nothing here throws for signal content.
#include <cstddef>
#include <vector>

namespace dsp {

// The sample at which the IR's smoothed energy decay, extended as a straight line
// in dB, crosses the noise floor measured after it (iterated: the block length
// follows the decay rate, the noise is measured beyond the crossing). An IR that
// shows no floor gives its own length; an empty or silent one gives 0.
int decayEndSample(const double* ir, std::size_t n, double sampleRate);

// The automatic length of an IR starting at `ir[0]` (n samples): `content` samples hold its decay
// down to the noise floor (never more than `available`, the part of the IR the
// recording really holds); the file is `length` samples, at least minLen, a power of
// two up to shortMax (so cabinets keep the lengths users know), beyond that a whole
// number of minLen blocks. What lies between content and length is noise: the caller
// ends the IR at `content` and pads it with silence. The first minLen samples are
// always content.
struct AutoLength {
    int length = 0;
    int content = 0;
};
AutoLength automaticIrLength(const double* ir, std::size_t n, double sampleRate, int minLen, int shortMax,
                             int available);

// minLen and shortMax of the automatic length at a sample rate: 4096 and 32768
// samples at 48 kHz, the same durations at other rates, rounded up to powers of two.
int autoLengthMin(double sampleRate);
int autoLengthShortMax(double sampleRate);

}  // namespace dsp
