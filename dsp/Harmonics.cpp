#include "dsp/Harmonics.h"
#include "dsp/Signal.h"

#include "dsp/Align.h"
#include "dsp/Calibration.h"
#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/HarmonicWindows.h"
#include "dsp/Memory.h"
#include "dsp/OutputPaths.h"
#include "dsp/OutputFile.h"
#include "dsp/Provenance.h"
#include "dsp/Sweep.h"
#include "dsp/Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace dsp
{
namespace
{
namespace fs = std::filesystem;

// The fundamental kernel's length and the part of it before the peak, as durations
// at 48 kHz (about 85 ms and 1.7 ms): at higher rates they grow by the nearest power of
// two of rate / 48000, so that a kernel keeps its span of the response (and the
// harmonics keep their level against it) and its length stays a power of two. Rates
// up to 48 kHz keep these lengths as they are.
constexpr int kFundamentalLen = 4096;
constexpr int kFundamentalMargin = 80;

int rateMultiple (double sampleRate)
{
    const double octaves = std::round (std::log2 (sampleRate / 48000.0));
    return octaves >= 1.0 ? 1 << static_cast<int> (std::min (octaves, 8.0)) : 1;
}
const char* const kMethod = "measured (Farina ESS harmonic separation)";

std::string fixed (double v, int decimals)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Current directory joined in front of a relative path, nothing normalised:
// provenance records the path as the user gave it.
std::string absPath (const std::string& path)
{
    const fs::path p = fs::u8path (path);
    if (p.is_absolute())
        return path;
    return (fs::current_path() / p).u8string();
}

// Checks that need no file: refused before anything is read or written.
void checkParams (const HarmonicMeasuredParams& p)
{
    for (int order : p.orders)
        if (order < 1)
            throw std::runtime_error ("Order " + std::to_string (order)
                                      + " is not a harmonic order: orders are whole numbers of 1 or more"
                                        " (1 is the fundamental)");
    if (p.kernelNuke < 0)
        throw std::runtime_error ("Guard band (kernel nuke) of " + std::to_string (p.kernelNuke)
                                  + " samples is negative: it must be 0 or more");
}
} // namespace

HarmonicMeasuredResult harmonicExtractMeasured (const HarmonicMeasuredParams& params,
                                                const std::function<void (const std::string&)>& progress)
{
    auto report = [&] (const std::string& line) {
        if (progress)
            progress (line);
    };
    checkParams (params);

    keepLargeBuffersForReuse();
    const PlanBudget planBudget; // no plans of earlier lengths beyond the budget, during or after
    report ("Loading sweep...");
    const WavData sweep = loadWav (params.sweepPath);
    requireFiniteSamples (sweep.samples, "Sweep file", params.sweepPath);
    report ("Loading response...");
    const WavData response = loadWav (params.responsePath);
    requireFiniteSamples (response.samples, "Response file", params.responsePath);

    if (! (sweep.sampleRate == response.sampleRate))
        throw std::runtime_error ("Sample rate mismatch");
    const double sr = sweep.sampleRate;
    // loadWav scales every file to peak 1, so no sample above zero (all zero,
    // undecodable widths read as zero, or NaN) means nothing was recorded.
    const auto silent = [] (const std::vector<double>& x) {
        return std::none_of (x.begin(), x.end(), [] (double v) { return std::abs (v) > 0.0; });
    };
    if (silent (sweep.samples))
        throw std::runtime_error ("Sweep file contains no signal: " + params.sweepPath);
    if (silent (response.samples))
        throw std::runtime_error ("Response file contains no signal: " + params.responsePath);

    if (detectSweepType (sweep.samples, sr) != "ess")
        throw std::runtime_error ("Measured harmonic separation requires a true exponential (ESS) sweep");
    // Whoever calls the job (the command, the window), no kernel replaces a file it reads.
    std::vector<NamedInput> ownInputs { { "sweep", params.sweepPath }, { "response", params.responsePath } };
    if (params.micCalPath)
        ownInputs.push_back ({ "mic calibration", *params.micCalPath });
    if (params.referencePath)
        ownInputs.push_back ({ "reference", *params.referencePath });
    requireMemory (deconvolutionMemoryBytes (sweep.samples.size(), response.samples.size()), availableMemoryBytes(),
                   "extracting harmonics from " + std::filesystem::path (params.responsePath).filename().string());

    report ("Building Farina ESS inverse filter...");
    // The filter measures its own range: given frequencies would make it spread its
    // envelope over the sweep file's trailing silence, which tilts every kernel.
    // The response's share of the convolution runs beside the filter's construction.
    LowpassedConvolution lowpassed (response.samples, essInverseLength (sweep.samples), sr);
    const EssInverse inv = makeEssInverse (sweep.samples, sr);
    // The loaded sweep is peak-normalised, so s0 .. s1 is the part within 60 dB of its peak.
    const int s0 = inv.startIndex;
    const int s1 = activeEnd (sweep.samples, 0.001);
    const int A = s1 - s0;
    const double D = A / sr;

    // The filter has already fitted the active part of the normalised sweep.
    const SweepFrequencyFit fit = inv.fit ? *inv.fit : fitSweepFrequency (sweep.samples, s0, s1, sr);
    const double fS = fit.startHz, fE = fit.endHz;
    const bool rising = std::isfinite (fS) && std::isfinite (fE) && fS > 0.0 && fE > fS;

    report ("Active sweep: " + fixed (D, 2) + "s, " + fixed (inv.f1, 1) + "Hz-" + fixed (inv.f2, 1)
            + "Hz (inverse-filter envelope)");
    report ("Precise range for delay calc: " + fixed (fS, 2) + "Hz-" + fixed (fE, 2) + "Hz");
    // A falling or unmeasurable sweep would put the harmonics after the fundamental
    // (or nowhere); nothing sensible can be cut from it.
    if (! rising)
        throw std::runtime_error ("Cannot measure the sweep's rate: its fitted range " + fixed (fS, 2) + "Hz-"
                                  + fixed (fE, 2) + "Hz does not rise");

    report ("Convolving (FFT)...");
    std::vector<double> x = lowpassed (inv.inverse);

    if (params.micCalPath)
    {
        report ("Applying mic calibration...");
        const auto points = readMicCalFile (*params.micCalPath);
        // Running uncorrected while the user believes the microphone was corrected
        // would pass off a wrong measurement as a good one.
        if (points.empty())
            throw std::runtime_error ("Calibration file has no calibration points (expected lines of frequency in Hz "
                                      "and deviation in dB separated by spaces or tabs): "
                                      + *params.micCalPath);
        x = applyMicCalibration (x, sr, points);
        // Extreme deviations give infinite gains: no kernel can be cut from that.
        if (! allFinite (x))
            throw std::runtime_error ("Calibration file makes the response non-finite (NaN or infinity): "
                                      + *params.micCalPath);
    }

    const int P = peakIndex (x);
    report ("Fundamental peak at " + std::to_string (P) + "smp");

    const double K = std::log (fE / fS);
    std::map<int, int> positions;
    for (int order : params.orders)
    {
        const double d = std::log (static_cast<double> (order)) * D / K;
        const long long ds = std::llround (d * sr);
        positions[order] = static_cast<int> (P - ds);
        report ("  Order " + std::to_string (order) + ": pre-delay " + fixed (d * 1000.0, 1) + "ms -> sample "
                + std::to_string (positions[order]));
    }

    for (const auto& [order, pos] : positions)
        if (pos < params.kernelLen / 2)
            throw std::runtime_error ("Order " + std::to_string (order)
                                      + " falls too close to (or before) the start of the recording (sample "
                                      + std::to_string (pos) + ")");

    report ("Extracting fundamental + measured harmonic windows...");
    const int fundamentalLen = kFundamentalLen * rateMultiple (sr);
    const int fundamentalMargin = kFundamentalMargin * rateMultiple (sr);

    const fs::path responseFsPath = fs::u8path (params.responsePath);
    const std::string base = params.baseName ? *params.baseName : responseFsPath.stem().u8string();
    const std::string dir = ! params.outputDir.empty() ? params.outputDir : responseFsPath.parent_path().u8string();
    if (! dir.empty())
        fs::create_directories (fs::u8path (dir));
    auto outPath = [&] (const std::string& name) {
        return dir.empty() ? name : (fs::u8path (dir) / fs::u8path (name)).u8string();
    };

    std::vector<double> kernel (fundamentalLen, 0.0);
    {
        const size_t start = static_cast<size_t> (std::max (P - fundamentalMargin, 0));
        for (size_t i = 0; i < kernel.size() && start + i < x.size(); ++i)
            kernel[i] = x[start + i];
    }
    kernel = applyFades (std::move (kernel), params.fadeInSamples, sr, params.fadeOutMs);
    double gF = 1.0;
    {
        double p = 0.0;
        for (double v : kernel)
            p = std::max (p, std::abs (v));
        if (p > 1e-12)
            gF = std::pow (10.0, params.levelDb / 20.0) / p;
        for (double& v : kernel)
            v *= gF;
    }

    std::optional<int> rp;
    if (params.referencePath)
    {
        const WavData reference = loadWav (*params.referencePath);
        requireFiniteSamples (reference.samples, "Reference IR file", *params.referencePath);
        rp = peakIndex (reference.samples);
        report ("Alignment reference peak: sample " + std::to_string (*rp) + " ("
                + fs::u8path (*params.referencePath).filename().u8string() + ")");
        const std::vector<double> before = kernel;
        const int bp = peakIndex (before);
        const AlignResult aligned = alignToReferencePeak (before, *rp);
        kernel = aligned.aligned;
        const double err = measureAlignmentErrorDb (before, kernel, bp, *rp, sr);
        report ("Fundamental aligned: shifted " + std::string (aligned.shift >= 0 ? "+" : "")
                + std::to_string (aligned.shift) + "smp, length " + std::to_string (before.size()) + "->"
                + std::to_string (kernel.size()) + "smp, frequency response unchanged to " + fixed (err, 1) + "dB");
    }

    HarmonicMeasuredResult result;
    result.sampleRate = sr;
    result.fundamentalPeak = P;
    result.harmonicPositions = positions;
    result.referencePeak = rp;
    result.orderLevels = harmonicLevels (x, P, sr, A, fS, fE, params.orders);
    for (const auto& [order, level] : result.orderLevels)
        if (level.aboveNoiseDb < kOrderNoiseOnlyDb)
            result.qcWarnings.push_back ("order " + std::to_string (order) + " holds only noise ("
                                         + fixed (level.aboveNoiseDb, 1) + " dB above its noise floor)");

    // Everything is cut and checked before the first file is written, so a run
    // that cannot give usable kernels (an absurd level makes them infinite)
    // leaves none behind. The windows' progress lines still come after the
    // fundamental's.
    std::vector<std::string> windowLines;
    const HarmonicWindows hw = cutHarmonicWindows (x, P, positions, params.kernelLen, params.kernelNuke, gF,
                                                   params.harmonicPeakDb, rp,
                                                   [&] (const std::string& line) { windowLines.push_back (line); });
    bool finite = samplesWritable (kernel, params.bitDepth);
    for (const auto& [order, w] : hw.windows)
    {
        std::vector<double> scaled (w.samples);
        for (double& v : scaled)
            v *= hw.groupGain;
        finite = finite && samplesWritable (scaled, params.bitDepth);
    }
    if (! finite)
        throw std::runtime_error ("Harmonic extraction gave invalid samples (NaN or infinity), nothing written for: "
                                  + params.responsePath);
    if (silentWhenWritten (kernel, params.bitDepth))
        throw std::runtime_error ("Harmonic extraction gave an all-zero fundamental kernel, nothing written for: "
                                  + params.responsePath);
    for (double figure : { inv.f1, inv.f2, D })
        if (! std::isfinite (figure))
            throw std::runtime_error ("Harmonic extraction gave a non-finite sweep figure (NaN or infinity), nothing written for: "
                                      + params.responsePath);

    // The whole set is staged first and renamed into place together: a failure
    // on any file leaves none of the new set (and the previous files as they were).
    OutputSet output;
    std::vector<std::string> savedLines;
    // Stages one kernel (or its pack) and returns the path of its first file.
    const auto stageKernel = [&] (const std::string& path, const std::vector<double>& samples, const ProvenanceFields& f) {
        if (! params.exports)
        {
            refuseWritingOverInputs (path, ownInputs);
            output.stage (path, encodeWav (sr, samples, params.bitDepth), provenanceChunk (f));
            return path;
        }
        const auto files = renderPackKeepingPeak (samples, sr, *params.exports, path, f,
                                                  [&] (const std::string& p) { refuseWritingOverInputs (p, ownInputs); });
        stageExport (output, files, params.bitDepth, params.responsePath);
        for (const auto& file : files)
        {
            report ("Export: " + fs::path (file.target.path).filename().string() + "  ("
                    + std::to_string ((long long) file.target.rate) + " Hz, " + std::to_string (file.samples.size()) + "smp"
                    + (file.target.minimumPhase ? ", minimum phase" : "") + ")");
            result.outputPaths.push_back (file.target.path);
        }
        return files.front().target.path;
    };

    const std::string sweepFile = absPath (params.sweepPath);
    const std::string responseFile = absPath (params.responsePath);
    const std::string micCalFile = params.micCalPath ? absPath (*params.micCalPath) : std::string ("none");

    {
        ProvenanceFields f;
        f.sweepType = "ess";
        f.sweepFile = sweepFile;
        f.responseFile = responseFile;
        f.hasExtractionMarginSmp = true;
        f.extractionMarginSmp = fundamentalMargin;
        f.hasSweepRangeHz = true;
        f.sweepRangeHz = { inv.f1, inv.f2 };
        f.hasIrLengthSmp = true;
        f.irLengthSmp = fundamentalLen;
        f.hasFadeInSmp = true;
        f.fadeInSmp = params.fadeInSamples;
        f.hasFadeOutMs = true;
        f.fadeOutMs = params.fadeOutMs;
        f.hasNormLevelDb = true;
        f.normLevelDb = params.levelDb;
        f.extra = { { "harmonic_method", kMethod }, { "mic_cal_file", micCalFile } };
        const std::string name = base + "_fundamental_measured.wav";
        const std::string path = stageKernel (outPath (name), kernel, f);
        result.outputs["fundamental"] = path;
        savedLines.push_back ("Saved fundamental: " + (params.exports ? fs::path (path).filename().string() : name));
    }

    savedLines.insert (savedLines.end(), windowLines.begin(), windowLines.end());
    for (int order : hw.writingOrder)
    {
        const Window& w = hw.windows.at (order);
        std::vector<double> samples = w.samples;
        for (double& v : samples)
            v *= hw.groupGain;

        ProvenanceFields f;
        f.sweepType = "ess-measured-harmonic";
        f.sweepFile = sweepFile;
        f.responseFile = responseFile;
        f.hasExtractionMarginSmp = true;
        f.extractionMarginSmp = w.preSamples;
        f.hasSweepRangeHz = true;
        f.sweepRangeHz = { inv.f1, inv.f2 };
        f.hasIrLengthSmp = true;
        f.irLengthSmp = w.windowLen;
        f.hasFadeInSmp = true;
        f.fadeInSmp = w.fadeLen;
        f.hasNormLevelDb = true;
        f.normLevelDb = params.levelDb;
        f.extra = { { "harmonic_method", kMethod },
                    { "harmonic_order", std::to_string (order) },
                    { "harmonic_predelay_ms", fixed ((P - w.position) / sr * 1000.0, 3) },
                    { "harmonic_window_smp", std::to_string (w.windowLen) },
                    { "sweep_active_duration_s", fixed (D, 4) },
                    { "mic_cal_file", micCalFile } };
        const std::string name = base + "_h" + std::to_string (order) + "_measured.wav";
        const std::string path = stageKernel (outPath (name), samples, f);
        result.outputs["h" + std::to_string (order)] = path;
        savedLines.push_back ("Saved h" + std::to_string (order) + ": " + (params.exports ? fs::path (path).filename().string() : name) + "  (window "
                              + std::to_string (w.windowLen) + "smp @ sample " + std::to_string (w.position) + ")");
    }
    output.commit();
    for (const auto& line : savedLines)
        report (line);
    return result;
}
} // namespace dsp
