#pragma once
// Polarity-null blend of two cabinet IRs.
//
// The primary IR is kept as it is; the secondary is moved so that its main
// peak lands on the primary's peak sample and then scaled by the gain that
// best cancels the primary on a white-noise probe (least squares, with the
// secondary's probe response inverted). The kernel primary + gain x secondary
// is not written directly: a sweep is convolved through it and the result is
// deconvolved by the same core as a real capture, so the blend gets the same
// extraction point, fades, length (4096 samples) and level rules as any
// cabinet IR.
//
// Units: sample indices and lengths in samples, rates in Hz, levels in dBFS
// (0 dBFS = peak magnitude 1.0), fades in samples (in) and milliseconds (out).
// Every input is read with loadWav, so each arrives peak-normalised to 1.0.
//
// No state of its own; the only shared state reached is the low-pass kernel
// cache behind the deconvolution core, which serialises its callers. Runs on
// the calling thread and calls `log` there, in step order.
//
// Failures throw std::runtime_error with a message meant for the user (the
// reader's, the writers' and the provenance chunk's messages pass through
// unchanged). The file is written last, whole with its provenance, through
// the engine's write path (dsp/OutputFile.h): a failed run leaves nothing new.

#include "dsp/Export.h"
#include "dsp/Qc.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dsp
{
struct BlendParams
{
    std::string primaryPath;                // stays untouched; its level is the reference
    std::string secondaryPath;              // gets the polarity-null gain
    std::string noisePath;                  // white-noise probe recording
    std::string sweepPath;                  // sweep used to synthesise the response
    std::string outputDir;                  // empty: the primary IR's folder
    std::optional<std::string> outputName;  // absent: "Blend.wav"; ".wav" appended unless present
    int fadeInSamples = 8;
    double fadeOutMs = 4.0;
    double levelDb = -1.0;                  // peak level of the written IR
    std::string bitDepth = "24-bit";        // exactly "16-bit" or "24-bit" = that PCM, anything else = 32-bit float
    std::optional<ExportSettings> exports;  // the blend also as a pack (dsp/Export.h), every file at its peak
};

struct BlendResult
{
    std::string outputPath;   // full path of the WAV file written
    double sampleRate = 0.0;  // of every input and of the output
    int irLength = 0;         // samples written (always 4096)
    double gain = 0.0;        // polarity-null gain applied to the secondary
    double nullDb = 0.0;      // residual of the null test against the primary alone (negative = cancels)
    double reconvErrorDb = 0.0;
    std::string sweepType;    // "ess" or "linear", as detected from the sweep
    std::vector<std::string> warnings;  // doubts that did not stop the job (also logged as "WARNING: " lines)
    QcReport qc;              // of the blend as written (no capture figures: nothing was recorded)
    std::vector<std::string> outputPaths; // with exports: every file written, outputPath first
};

// The IR length the blended kernel is re-synthesised to.
constexpr int blendIrLength = 4096;

// `log` may be empty (nothing is reported; the work is the same).
BlendResult blend (const BlendParams& params, const std::function<void (const std::string&)>& log);

// Output file name rule: `outputName` when given (even empty), else
// "Blend.wav"; ".wav" is appended unless the name is at least 4 characters
// long and already ends in ".wav" in any letter case.
std::string blendFileName (const std::optional<std::string>& outputName);
} // namespace dsp
