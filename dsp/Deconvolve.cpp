#include "dsp/Deconvolve.h"
#include "dsp/Signal.h"

#include "dsp/Align.h"
#include "dsp/Cores.h"
#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/Memory.h"
#include "dsp/Naming.h"
#include "dsp/OutputFile.h"
#include "dsp/OutputPaths.h"
#include "dsp/Parallel.h"
#include "dsp/Provenance.h"
#include "dsp/Qc.h"
#include "dsp/Sweep.h"
#include "dsp/Wav.h"
#include "dsp/Windows.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <future>

namespace dsp
{
namespace
{
namespace fs = std::filesystem;

std::string fixed1 (double v)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision (1) << v;
    return s.str();
}

std::string upper (std::string s)
{
    for (auto& c : s)
        c = (char) std::toupper ((unsigned char) c);
    return s;
}

// Response name for the pattern: the file stem, with a trailing " - IR"
// removed so that re-running on an earlier output does not stack suffixes.
std::string responseName (const std::string& path)
{
    std::string stem = fs::path (path).stem().string();
    const std::string suffix = " - IR";
    if (stem.size() >= suffix.size() && stem.compare (stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.erase (stem.size() - suffix.size());
    return stem;
}

std::map<int, double> bandLevels (const std::vector<double>& ir, double rate)
{
    const int n = (int) std::min<size_t> (ir.size(), 8192);
    std::map<int, double> levels;
    const int bands[] = { 100, 500, 1000, 2000, 5000, 10000, 15000 };
    if (n < 1)
    {
        for (int f : bands)
            levels[f] = 20.0 * std::log10 (1e-12);
        return levels;
    }
    const auto w = hanning (n);
    std::vector<double> x (ir.begin(), ir.begin() + n);
    for (int i = 0; i < n; ++i)
        x[i] *= w[(size_t) i];
    const auto X = rfft (x, n);
    std::vector<double> mag (X.size());
    double g = 0.0;
    for (size_t k = 0; k < X.size(); ++k)
        g = std::max (g, mag[k] = std::abs (X[k]));
    g += 1e-12;
    const auto freqs = rfftFreq (n, 1.0 / rate);
    for (int f : bands)
    {
        size_t best = 0;
        double bestDist = std::abs (freqs[0] - f);
        for (size_t k = 1; k < freqs.size(); ++k)
        {
            const double d = std::abs (freqs[k] - f);
            if (d < bestDist) // strict: the lower bin wins an exact tie
            {
                bestDist = d;
                best = k;
            }
        }
        levels[f] = 20.0 * std::log10 (mag[best] / g + 1e-12);
    }
    return levels;
}

double reconvolutionErrorDb (const std::vector<double>& ir, const std::vector<double>& sweep,
                             const std::vector<double>& response, long long shift)
{
    // The sweep's half of the convolution is transformed beside the rest (fftConvolve's
    // result, bit for bit).
    std::vector<double> y;
    if (! ir.empty() && ! sweep.empty())
    {
        const int n = convolutionSize (ir.size(), sweep.size());
        if (n == 0)
            throw std::length_error ("Convolution too long");
        y = fftConvolveWithSpectrum (ir, runBeside ([&sweep, n] { return rfft (normalised (sweep), n); }),
                                     sweep.size(), ConvMode::Full);
    }
    // A DC offset of the recording is nothing an IR can reproduce: it is left out.
    auto r = response;
    removeMean (r);
    r = normalised (r);
    // The written IR was moved by the alignment and starts at its own time in the
    // recording; move the reconstruction there.
    if (shift > 0)
        y.insert (y.begin(), (size_t) shift, 0.0);
    else if (shift < 0)
        y.erase (y.begin(), y.begin() + (std::ptrdiff_t) std::min<size_t> ((size_t) -shift, y.size()));
    y.resize (r.size(), 0.0);

    double sum = 0.0;
    if (! y.empty())
    {
        const double g = 1.0 / (peakMagnitude (y) + 1e-12);
        for (size_t i = 0; i < y.size(); ++i)
        {
            const double d = y[i] * g - r[i];
            sum += d * d;
        }
    }
    const double meanSquare = r.empty() ? 0.0 : sum / (double) r.size();
    return 20.0 * std::log10 (std::sqrt (meanSquare) + 1e-12);
}

// Beyond this the re-convolution of a finished IR is a warning (good takes read -30 dB
// or better; a response without the sweep reads about -15 dB).
constexpr double kPoorReconvErrorDb = -20.0;

// What the core found out about the recording itself. A response without a sweep in it,
// or one stopped well before the sweep's end, gives no usable IR: the job fails before
// anything is written. Smaller doubts are warnings.
void checkCapture (const CoreResult& core, double rate, const std::string& responsePath,
                   const std::function<void (const std::string&)>& warn)
{
    // A lone impulse stands 30 dB or more above the RMS of the whole deconvolution;
    // noise alone reaches about 14 dB.
    if (core.peakProminenceDb < 20.0)
        throw std::runtime_error ("No sweep found in the response (its deconvolution shows no impulse above the noise): "
                                  + responsePath);
    if (core.recordedTailSmp < 0)
    {
        const long long missing = -core.recordedTailSmp;
        const std::string text = "the response ends " + fixed1 ((double) missing / rate * 1000.0)
                                 + "ms before the sweep does: the sweep's last part was never recorded";
        // More than 1 % of the sweep missing means the top of its range is missing.
        if ((double) missing > 0.01 * (double) core.sweepActiveSmp)
            throw std::runtime_error ("Incomplete recording: " + text + " (" + responsePath + ")");
        warn (text);
    }
    if (core.searchAtEdge)
        warn ("the extraction point is still near the edge of its search range: check the start of the IR");
}

// The sweep file's size and modification time: a batch's later job reuses what an
// earlier one made of the sweep only while both are unchanged. Nothing when the file
// cannot be examined (the load then reports why).
std::optional<std::pair<std::uintmax_t, fs::file_time_type>> fileStamp (const std::string& path)
{
    std::error_code sizeError, timeError;
    const auto size = fs::file_size (path, sizeError);
    const auto time = fs::last_write_time (path, timeError);
    if (sizeError || timeError)
        return std::nullopt;
    return std::make_pair (size, time);
}
} // namespace

struct KeptSweep
{
    std::string path;
    std::optional<std::string> requestedType;
    std::optional<std::pair<std::uintmax_t, fs::file_time_type>> stamp;
    WavData wav;
    std::optional<std::string> kind;         // present when the sweep has a signal and a rate
    std::shared_future<EssInverse> inverse;  // exponential sweeps; made from wav, so declared after it

    bool serves (const DeconvolveParams& params) const
    {
        return stamp && path == params.sweepPath && requestedType == params.sweepType
               && stamp == fileStamp (params.sweepPath) && ! inverseFailed();
    }

    // A filter whose construction failed (out of memory) is built again by the next job
    // rather than its failure repeated for the rest of the batch.
    bool inverseFailed() const
    {
        if (! inverse.valid())
            return false;
        try
        {
            inverse.get();
            return false;
        }
        catch (...)
        {
            return true;
        }
    }
};

DeconvolveResult deconvolve (const DeconvolveParams& params,
                             const std::function<void (const std::string&)>& progress)
{
    SweepReuse none;
    return deconvolve (params, progress, none);
}

DeconvolveResult deconvolve (const DeconvolveParams& params,
                             const std::function<void (const std::string&)>& progress,
                             SweepReuse& reuse)
{
    auto report = [&] (const std::string& line) {
        if (progress)
            progress (line);
    };

    if (params.irLength < 0)
        throw std::runtime_error ("Invalid IR length " + std::to_string (params.irLength)
                                  + ": use 0 for automatic or a positive number of samples");

    keepLargeBuffersForReuse();
    const PlanBudget planBudget; // no plans of earlier lengths beyond the budget, during or after
    report ("Loading sweep...");
    // Both cores low-pass at the sweep's rate; the first job at a rate designs that
    // filter, which runs beside the loading and the inverse filter.
    std::optional<MinLpfPrefetch> lowpassDesign;
    std::shared_ptr<const KeptSweep> kept = reuse.kept && reuse.kept->serves (params) ? reuse.kept : nullptr;
    if (kept)
    {
        if (kept->kind)
            lowpassDesign.emplace (kept->wav.sampleRate);
    }
    else
    {
        auto fresh = std::make_shared<KeptSweep>();
        fresh->path = params.sweepPath;
        fresh->requestedType = params.sweepType;
        fresh->stamp = fileStamp (params.sweepPath);
        fresh->wav = loadWav (params.sweepPath);
        requireFiniteSamples (fresh->wav.samples, "Sweep file", params.sweepPath);
        const WavData& wav = fresh->wav;
        if (wav.sampleRate > 0.0 && std::isfinite (wav.sampleRate) && peakMagnitude (wav.samples) > 0.0)
        {
            lowpassDesign.emplace (wav.sampleRate);
            // The sweep's analysis needs nothing else: an exponential sweep's inverse
            // filter is built beside the response's loading.
            fresh->kind = params.sweepType ? *params.sweepType : detectSweepType (wav.samples, wav.sampleRate);
            if (*fresh->kind != "linear")
                fresh->inverse = makeEssInverseAhead (wav.samples, wav.sampleRate);
        }
        kept = fresh;
        reuse.kept = std::move (fresh);
    }
    const WavData& sweepWav = kept->wav;
    const std::optional<std::string>& kindAhead = kept->kind;
    std::shared_future<EssInverse> inverseAhead = kept->inverse;
    report ("Loading response...");
    const auto responseWav = loadWav (params.responsePath);
    requireFiniteSamples (responseWav.samples, "Response file", params.responsePath);

    const double rate = sweepWav.sampleRate;
    if (sweepWav.sampleRate != responseWav.sampleRate)
        throw std::runtime_error ("Sample rate mismatch: " + std::to_string ((long long) sweepWav.sampleRate)
                                  + " vs " + std::to_string ((long long) responseWav.sampleRate));

    const auto& sweep = sweepWav.samples;
    const auto& response = responseWav.samples;
    // loadWav scales every file to peak 1, so a zero peak means nothing was recorded.
    if (peakMagnitude (sweep) == 0.0)
        throw std::runtime_error ("Sweep file contains no signal: " + params.sweepPath);
    if (peakMagnitude (response) == 0.0)
        throw std::runtime_error ("Response file contains no signal: " + params.responsePath);
    if (! (rate > 0.0))
        throw std::runtime_error ("Invalid sample rate 0 in: " + params.sweepPath);
    requireMemory (deconvolutionMemoryBytes (sweep.size(), response.size()), availableMemoryBytes(),
                   "deconvolving " + fs::path (params.responsePath).filename().string());

    const std::string kind = kindAhead ? *kindAhead : params.sweepType ? *params.sweepType : detectSweepType (sweep, rate);
    report ("Sweep type: " + upper (kind));

    const bool linear = kind == "linear";
    if (! linear && ! inverseAhead.valid())
        inverseAhead = makeEssInverseAhead (sweep, rate);
    const CoreResult core = linear ? deconvolveLegacy (sweep, response, rate, params.irLength, params.fadeInSamples,
                                                       params.fadeOutMs, progress, params.levelDb)
                                   : deconvolveEss (std::move (inverseAhead), sweep, response, rate, params.irLength,
                                                    params.fadeInSamples, params.fadeOutMs, progress, params.levelDb);
    std::vector<double> ir = core.ir;

    DeconvolveResult result;
    auto warn = [&] (const std::string& text) {
        report ("WARNING: " + text);
        result.warnings.push_back (text);
    };
    checkCapture (core, rate, params.responsePath, warn);
    int shift = 0;
    if (params.referencePeak)
    {
        const int R = *params.referencePeak;
        const std::vector<double> before = ir;
        const int p = peakIndex (before);
        auto aligned = alignToReferencePeak (before, R);
        ir = std::move (aligned.aligned);
        shift = aligned.shift;
        report ("Aligned to reference peak (sample " + std::to_string (R) + "): shifted " + (shift >= 0 ? "+" : "")
                + std::to_string (shift) + "smp, length " + std::to_string (before.size()) + "->"
                + std::to_string (ir.size()) + "smp");
        result.alignmentErrorDb = measureAlignmentErrorDb (before, ir, p, R, rate);
        report ("Alignment verification: frequency response unchanged to " + fixed1 (*result.alignmentErrorDb)
                + "dB (pure time shift -- should read well below -100dB)");
    }

    const std::string fileName = makeOutputName (responseName (params.responsePath), params.namePattern,
                                                 params.batchIndex, fs::path (params.sweepPath).stem().string(), rate);
    const std::string folder = params.outputDir.empty() ? fs::path (params.responsePath).parent_path().string()
                                                        : params.outputDir;
    if (! folder.empty())
        fs::create_directories (folder);
    const std::string outputPath = folder.empty() ? fileName : (fs::path (folder) / fileName).string();
    refuseWritingOverInputs (outputPath, { { "sweep", params.sweepPath }, { "response", params.responsePath } });

    // Level, then DC removal (so the final peak may differ from levelDb by the mean).
    std::vector<double> out = ir;
    const double M = peakMagnitude (out);
    if (M > 1e-12)
    {
        const double g = std::pow (10.0, params.levelDb / 20.0) / M;
        for (auto& v : out)
            v *= g;
    }
    removeMean (out);
    if (! samplesWritable (out, params.bitDepth))
        throw std::runtime_error ("Deconvolution gave invalid samples (NaN or infinity), nothing written for: "
                                  + params.responsePath);

    if (silentWhenWritten (out, params.bitDepth))
        throw std::runtime_error ("Deconvolution gave an all-zero IR, nothing written for: " + params.responsePath);

    result.outputPath = outputPath;
    result.sampleRate = rate;
    result.irLength = (int) out.size();
    result.durationSec = (double) out.size() / rate;
    result.delaySamples = core.delaySamples;
    result.bandLevelsDb = bandLevels (out, rate);
    result.sweepType = linear ? "linear" : "ess";

    if (params.verify)
    {
        report ("Verifying...");
        result.verified = true;
        // The IR starts at its own time in the recording, not at the recording's start.
        result.reconvErrorDb = reconvolutionErrorDb (out, sweep, response, (long long) shift + core.irStartTime);
        if (result.reconvErrorDb > kPoorReconvErrorDb)
            warn ("poor re-convolution error (" + fixed1 (result.reconvErrorDb)
                  + "dB): the IR does not reproduce the recording well; check the take for noise, clipping or movement");
    }

    const CaptureLevel capture = captureLevel (response, responseWav.sourcePeak);
    const TailNoise noise = tailNoise (core.ir, (int) std::lround (params.fadeOutMs * rate / 1000.0));
    QcReport& qc = result.qc;
    qc.responsePeakDbfs = capture.peakDbfs;
    qc.clippedSamples = capture.clippedSamples;
    qc.peakToNoiseDb = noise.peakToNoiseDb;
    qc.noiseFloorDbfs = 20.0 * std::log10 (std::max (peakMagnitude (out), 1e-15)) + noise.floorDb;
    for (const auto& [order, level] : core.harmonics)
        qc.harmonicsDb[order] = level.relativeDb;
    qc.irLength = result.irLength;
    if (result.verified)
        qc.reconvErrorDb = result.reconvErrorDb;
    qc.alignmentErrorDb = result.alignmentErrorDb;
    qc.latencySamples = result.delaySamples;
    qc.sweepKind = result.sweepType;
    qc.sweepStartHz = core.sweepStartHz;
    qc.sweepEndHz = core.sweepEndHz;
    qc.warnings = qcWarnings (qc);

    ProvenanceFields prov;
    prov.sweepType = result.sweepType;
    prov.sweepFile = fs::absolute (params.sweepPath).string();
    prov.responseFile = fs::absolute (params.responsePath).string();
    prov.hasExtractionMarginSmp = true;
    prov.extractionMarginSmp = core.margin;
    if (result.verified)
    {
        prov.hasReconvErrorDb = true;
        prov.reconvErrorDb = result.reconvErrorDb;
    }
    if (core.sweepStartHz && core.sweepEndHz)
    {
        prov.hasSweepRangeHz = true;
        prov.sweepRangeHz = { *core.sweepStartHz, *core.sweepEndHz };
    }
    prov.hasIrLengthSmp = true;
    prov.irLengthSmp = params.irLength;
    prov.hasFadeInSmp = true;
    prov.fadeInSmp = params.fadeInSamples;
    prov.hasFadeOutMs = true;
    prov.fadeOutMs = params.fadeOutMs;
    prov.hasNormLevelDb = true;
    prov.normLevelDb = params.levelDb;
    // Figures that would go into the file or be shown must be numbers.
    const auto requireFinite = [&] (double figure, const std::string& what) {
        if (! std::isfinite (figure))
            throw std::runtime_error ("Deconvolution gave a non-finite " + what + " (NaN or infinity), nothing written for: "
                                      + params.responsePath);
    };
    if (result.verified)
        requireFinite (result.reconvErrorDb, "re-convolution error");
    if (result.alignmentErrorDb)
        requireFinite (*result.alignmentErrorDb, "alignment error");
    if (prov.hasSweepRangeHz)
    {
        requireFinite (prov.sweepRangeHz.first, "sweep range");
        requireFinite (prov.sweepRangeHz.second, "sweep range");
    }
    for (const auto& [band, level] : result.bandLevelsDb)
        requireFinite (level, "band level");

    if (params.exports)
    {
        const auto pathAtRate = [&] (double r) {
            const auto name = makeOutputName (responseName (params.responsePath), params.namePattern, params.batchIndex,
                                              fs::path (params.sweepPath).stem().string(), r);
            return folder.empty() ? name : (fs::path (folder) / name).string();
        };
        const auto targets = exportTargets (*params.exports, rate, pathAtRate, cabinetNameNeedsRate (params.namePattern));
        for (const auto& t : targets)
            refuseWritingOverInputs (t.path, { { "sweep", params.sweepPath }, { "response", params.responsePath } });
        auto files = renderExport (out, rate, *params.exports, targets, params.levelDb, prov);
        for (const auto& f : files)
        {
            report ("Export: " + fs::path (f.target.path).filename().string() + "  (" + std::to_string ((long long) f.target.rate)
                    + " Hz, " + std::to_string (f.samples.size()) + "smp" + (f.target.minimumPhase ? ", minimum phase" : "")
                    + ")");
            result.outputPaths.push_back (f.target.path);
        }
        result.outputPath = files.front().target.path;
        result.irLength = (int) files.front().samples.size();
        result.durationSec = (double) result.irLength / rate;
        if (params.exports->level == ExportLevel::Loudness)
            result.heldExport = std::move (files);
        else
            writeExport (files, params.bitDepth, params.responsePath);
        return result;
    }

    // The file appears whole, with its provenance, only when everything above held.
    OutputSet output;
    output.stage (outputPath, encodeWav (rate, out, params.bitDepth), provenanceChunk (prov));
    output.commit();

    return result;
}
} // namespace dsp
