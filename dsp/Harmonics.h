#pragma once
// Measured harmonic extraction from an exponential sine sweep (ESS).
//
// After deconvolution with the sweep's inverse filter the response of harmonic
// order N lies in its own impulse, earlier than the linear impulse by
// ln(N) / R seconds (R the sweep's exponential rate, fitted from the sweep's
// own instantaneous frequency). The job deconvolves, cuts out the fundamental
// kernel and one kernel per requested order (windows sized from their
// neighbours), levels the fundamental and the harmonic group, optionally
// corrects the microphone and aligns to a reference IR, and writes one WAV
// file with a provenance chunk per kernel.
//
// Units: lengths and positions in samples, fades in samples / ms, levels in
// dBFS, frequencies in Hz. Runs entirely on the caller's thread; progress
// lines (UTF-8, no newline) go to the callback, which may be empty. Failures
// throw std::runtime_error with a message meant for the user. The files of a
// run appear together or not at all: each is staged whole and they are renamed
// into place only when all are (dsp/OutputFile.h); the "Saved" lines follow.
// Keeps no state between calls.

#include "dsp/Export.h"
#include "dsp/Qc.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dsp
{
struct HarmonicMeasuredParams
{
    std::string sweepPath;
    std::string responsePath;
    std::vector<int> orders { 2, 3, 4 }; // in the order given; each must be 1 or more
    int kernelLen = 2400;                // longest harmonic window; half of it is the closest a position may lie to sample 0
    int kernelNuke = 100;                // guard band kept clear of each neighbour, and cap of the edge fades; 0 or more
    int fadeInSamples = 8;               // fundamental kernel
    double fadeOutMs = 4.0;              // fundamental kernel
    double levelDb = -6.0;               // peak of the fundamental kernel
    double harmonicPeakDb = -17.5;       // peak of the loudest harmonic kernel
    std::string bitDepth = "32-bit";     // exactly "16-bit" or "24-bit" selects that PCM, anything else 32-bit float
    std::string outputDir;               // empty: the response's folder
    std::optional<std::string> baseName; // absent: the response's file name without extension
    std::optional<std::string> micCalPath;
    std::optional<std::string> referencePath;
    // Every kernel also as a pack (dsp/Export.h), each file at its kernel's peak.
    std::optional<ExportSettings> exports;
};

struct HarmonicMeasuredResult
{
    std::map<std::string, std::string> outputs; // "fundamental", "h2", ... -> path written
    double sampleRate = 0.0;
    int fundamentalPeak = 0;                     // in the processed deconvolution
    std::map<int, int> harmonicPositions;        // order -> expected peak sample in the processed deconvolution
    std::optional<int> referencePeak;            // present when aligned
    // Each requested order's level re the fundamental and above its own noise, as the
    // deconvolution shows it (before any levelling), and the orders that hold only noise.
    std::map<int, HarmonicLevel> orderLevels;
    std::vector<std::string> qcWarnings;
    // With exports: every file written, in writing order (outputs holds each kernel's first).
    std::vector<std::string> outputPaths;
};

HarmonicMeasuredResult harmonicExtractMeasured (const HarmonicMeasuredParams& params,
                                                const std::function<void (const std::string&)>& progress);
} // namespace dsp
