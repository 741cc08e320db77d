#pragma once
// The cabinet job: one sweep file and one response file in, one finished IR
// file out (levelled, DC-free, optionally aligned to a reference peak,
// verified by re-convolution, with its provenance chunk).
//
// Units: lengths in samples, fade-out in milliseconds, levels in dBFS/dB,
// sample rates in Hz. The job keeps no state between calls and may run on
// any thread. Progress lines are complete UTF-8 lines without a newline,
// reported synchronously in step order; an empty callback reports nothing
// and changes nothing else. Failures are std::runtime_error (or another
// standard exception) whose message is meant for the user unchanged.

#include "dsp/Export.h"
#include "dsp/Qc.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dsp
{
struct DeconvolveParams
{
    std::string sweepPath;
    std::string responsePath;
    int irLength = 0;            // 0 = choose automatically; negative is refused
    int fadeInSamples = 8;
    double fadeOutMs = 4.0;
    bool verify = true;
    std::optional<std::string> sweepType; // "ess" or "linear"; empty = detect
    std::string outputDir;                // empty = the response file's folder
    std::string namePattern = "{name} - IR.wav";
    double levelDb = -0.01;
    int batchIndex = 1;                   // the pattern's running number
    std::string bitDepth = "32-bit";      // exactly "16-bit" or "24-bit" selects that PCM, else 32-bit float
    std::optional<int> referencePeak;     // empty = no alignment
    // A pack: further rates, minimum phase, fixed length, peak or loudness level
    // (dsp/Export.h). In loudness mode nothing is written: the files come back in
    // heldExport for the batch to level together and write with writeExport.
    std::optional<ExportSettings> exports;
};

struct DeconvolveResult
{
    std::string outputPath;
    double sampleRate = 0.0;
    int irLength = 0;
    double durationSec = 0.0;
    bool verified = false;
    double reconvErrorDb = 0.0;           // meaningful when verified
    int delaySamples = 0;
    std::map<int, double> bandLevelsDb;   // 100 ... 15000 Hz, dB re the spectral maximum
    std::string sweepType;                // "ess" or "linear"
    std::optional<double> alignmentErrorDb;
    // Doubts about the IR that did not stop the job (each also reported as a
    // "WARNING: " progress line); callers count such files apart from clean ones.
    std::vector<std::string> warnings;
    // With exports: every file of the job in writing order (outputPath is the first)
    // and, in loudness mode, the files still to be levelled and written.
    std::vector<std::string> outputPaths;
    std::vector<ExportFile> heldExport;
    // Quality figures of the take and the IR; its own doubts (qc.warnings) are not
    // job warnings: the file is as good as the recording allows.
    QcReport qc;
};

DeconvolveResult deconvolve (const DeconvolveParams& params,
                             const std::function<void (const std::string&)>& progress);

// What the jobs of one batch share: the sweep as the first job loaded and analysed it
// (samples, type, inverse filter). A later job whose sweep is the same file, unchanged
// on disk since (same size and modification time), with the same requested sweep type,
// takes it from here instead of doing that work again; any other job replaces it.
// Lines, results and files are exactly those of a job without it. Owned by the caller
// and used by one job at a time.
struct KeptSweep;
struct SweepReuse
{
    std::shared_ptr<const KeptSweep> kept;
};

DeconvolveResult deconvolve (const DeconvolveParams& params,
                             const std::function<void (const std::string&)>& progress,
                             SweepReuse& reuse);
} // namespace dsp
