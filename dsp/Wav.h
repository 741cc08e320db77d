#pragma once
// WAV input and output.
//
// Reading is lenient: PCM 8/16/24/32-bit, IEEE float 32/64-bit and the
// extensible format are accepted, unknown chunks are skipped, and only the
// first channel is returned, scaled so that its largest magnitude is 1.0.
// Every declared size is checked against the bytes actually in the file, so a
// malformed or truncated file can neither make the reader run past its buffer
// nor allocate more than the file holds.
//
// Writing produces mono files with a minimal fixed header: 24-bit PCM
// (44-byte header) or 32-bit float with a fact chunk (58-byte header). The
// sample rate is truncated toward zero to an integer. The writers create or
// truncate the file but never create folders. A file that cannot be written
// completely is removed again (when it is a regular file) and reported.
//
// All functions are free of shared state and may run on several threads for
// different files. Failures throw std::runtime_error with a message meant for
// the user.

#include <string>
#include <vector>

namespace dsp {

struct WavData
{
    double sampleRate = 0.0;      // Hz, from the format chunk
    std::vector<double> samples;  // first channel, peak magnitude 1.0 unless all zero
};

// Throws "Cannot open WAV file: <path>", "Not a valid WAV file: <path>" or
// "WAV file missing fmt/data chunks: <path>"; a file whose bytes and decoded
// samples cannot fit in memory is refused with "Not enough memory to read WAV
// file: <path>" (before allocating when the machine's memory is known).
WavData loadWav(const std::string& path);

// Samples are scaled by 8388607, rounded half away from zero and clamped to
// the 24-bit range; NaN is written as 0. Throws "Cannot write WAV file: <path>".
void writeWav24(const std::string& path, double sampleRate, const std::vector<double>& samples);

// Samples are stored as 32-bit floats without clamping.
// Throws "Cannot write WAV file: <path>".
void writeWav32Float(const std::string& path, double sampleRate, const std::vector<double>& samples);

// Whether every sample survives writing at bitDepth ("24-bit" or the float layout): finite,
// and for 32-bit float no larger than the largest float (beyond it the file would hold
// infinities).
bool samplesWritable(const std::vector<double>& samples, const std::string& bitDepth);

} // namespace dsp
