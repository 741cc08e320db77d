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
// Only regular files are read: a folder, device or pipe is refused before any
// byte is read from it, and no more than the file's size when opened is read.
//
// Writing produces mono files with a minimal fixed header: 16-bit PCM with
// TPDF dither or 24-bit PCM (44-byte header) or 32-bit float with a fact chunk (58-byte header). The
// sample rate is truncated toward zero to an integer. The writers go through
// the engine's one write path (dsp/OutputFile.h): the file appears whole at
// its name or not at all, and a file already there stays until then. They
// never create folders.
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
    // The first channel's largest magnitude as stored, before the scaling above:
    // 1.0 is full scale (0 dBFS) for every sample format. samples[i] * sourcePeak is
    // the stored value, which is what clipping is judged on.
    double sourcePeak = 0.0;
};

// Throws "Cannot open WAV file: <path>" (also for a folder), "Cannot open WAV
// file (not a regular file): <path>" (a device, pipe or socket), "Not a valid WAV file: <path>" or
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

// The complete file bytes the writers put on disk (RIFF size covering the WAV alone).
std::vector<unsigned char> encodeWav24(double sampleRate, const std::vector<double>& samples);
std::vector<unsigned char> encodeWav32Float(double sampleRate, const std::vector<double>& samples);
// Samples scaled by 32767 plus triangular dither of +-1 LSB (a fixed seed: the same
// samples always give the same bytes; samples that are exactly 0 get none), rounded
// and clamped to the 16-bit range; NaN is written as 0.
std::vector<unsigned char> encodeWav16(double sampleRate, const std::vector<double>& samples);
// 16-bit or 24-bit PCM when bitDepth is exactly "16-bit" or "24-bit", else 32-bit float: the jobs' rule.
std::vector<unsigned char> encodeWav(double sampleRate, const std::vector<double>& samples, const std::string& bitDepth);

bool allFinite(const std::vector<double>& samples);

// Refuses a loaded input holding NaN or infinity (the reader passes such float
// samples through): throws what + " contains non-finite samples (NaN or infinity): " + path,
// e.g. what = "Sweep file".
void requireFiniteSamples(const std::vector<double>& samples, const std::string& what, const std::string& path);

// Whether every sample would be stored as zero at bitDepth (as encodeWav
// converts them): such a file holds no IR at all.
bool silentWhenWritten(const std::vector<double>& samples, const std::string& bitDepth);

// Whether every sample survives writing at bitDepth ("24-bit" or the float layout): finite,
// and for 32-bit float no larger than the largest float (beyond it the file would hold
// infinities).
bool samplesWritable(const std::vector<double>& samples, const std::string& bitDepth);

} // namespace dsp
