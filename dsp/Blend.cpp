#include "dsp/Blend.h"
#include "dsp/Signal.h"

#include "dsp/Align.h"
#include "dsp/Cores.h"
#include "dsp/Fft.h"
#include "dsp/Memory.h"
#include "dsp/OutputPaths.h"
#include "dsp/OutputFile.h"
#include "dsp/Provenance.h"
#include "dsp/Sweep.h"
#include "dsp/Wav.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace dsp
{
namespace
{
namespace stdfs = std::filesystem;

std::string fixed (double value, int decimals)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// First index of the largest magnitude; 0 for an empty signal.
// loadWav peak-normalises, so anything with signal has a peak of exactly 1;
// an empty or silent input would only yield meaningless figures (a probe
// without signal leaves the null depth undefined, a silent primary or sweep
// gives a silent "blend").
void requireSignal (const std::vector<double>& x, const std::string& what, const std::string& path)
{
    if (! (peakMagnitude (x) > 0.0))
        throw std::runtime_error (what + " contains no signal: " + path);
}

// Full linear convolution, the same as fftConvolve(a, b, Full) to rounding.
// Every convolution here pairs a long signal (probe, sweep) with an IR-sized
// one; overlap-add in blocks about four times the short operand is several
// times faster than one transform over the whole length and keeps the
// working set in cache.
std::vector<double> convolveFull (const std::vector<double>& a, const std::vector<double>& b)
{
    const auto& x = a.size() >= b.size() ? a : b;
    const auto& h = a.size() >= b.size() ? b : a;
    if (h.empty() || x.size() < 8 * h.size())
        return fftConvolve (a, b, ConvMode::Full);

    std::size_t n = 4096;
    while (n < 4 * h.size())
        n *= 2;
    const std::size_t step = n - h.size() + 1;
    const std::size_t total = x.size() + h.size() - 1;
    const Spectrum hs = rfft (h, static_cast<int> (n));
    std::vector<double> y (total, 0.0);
    std::vector<double> block;
    for (std::size_t start = 0; start < x.size(); start += step)
    {
        const std::size_t len = std::min (step, x.size() - start);
        block.assign (x.begin() + static_cast<std::ptrdiff_t> (start),
                      x.begin() + static_cast<std::ptrdiff_t> (start + len));
        Spectrum xs = rfft (block, static_cast<int> (n));
        for (std::size_t k = 0; k < xs.size(); ++k)
            xs[k] *= hs[k];
        const std::vector<double> part = irfft (xs, static_cast<int> (n));
        const std::size_t count = std::min (total - start, len + h.size() - 1);
        for (std::size_t i = 0; i < count; ++i)
            y[start + i] += part[i];
    }
    return y;
}

std::string upper (std::string s)
{
    for (auto& c : s)
        c = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
    return s;
}
} // namespace

std::string blendFileName (const std::optional<std::string>& outputName)
{
    std::string name = outputName.value_or ("Blend.wav");
    const bool hasWav = name.size() >= 4
                        && [&] {
                               std::string ext = name.substr (name.size() - 4);
                               for (auto& c : ext)
                                   c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
                               return ext == ".wav";
                           }();
    if (! hasWav)
        name += ".wav";
    return name;
}

BlendResult blend (const BlendParams& params, const std::function<void (const std::string&)>& log)
{
    const auto report = [&] (const std::string& line) {
        if (log)
            log (line);
    };

    keepLargeBuffersForReuse();
    const PlanBudget planBudget; // no plans of earlier lengths beyond the budget, during or after
    // The sweep and its inverse filter need nothing from the IRs: a thread of their own
    // loads the sweep, tells its kind and builds the filter while the steps below run,
    // handing each over as soon as it is ready (a sweep that cannot be read is reported
    // where it is loaded).
    struct SweepPreparation
    {
        std::promise<std::shared_ptr<const WavData>> wav;
        std::promise<std::string> kind;
        std::promise<EssInverse> inverse;
    };
    auto preparation = std::make_shared<SweepPreparation>();
    std::future<std::shared_ptr<const WavData>> sweepReady = preparation->wav.get_future();
    std::future<std::string> kindReady = preparation->kind.get_future();
    std::future<EssInverse> inverseReady = preparation->inverse.get_future();
    auto prepareSweep = [preparation, path = params.sweepPath] {
        int step = 0;
        try
        {
            const auto wav = std::make_shared<const WavData> (loadWav (path));
            preparation->wav.set_value (wav);
            ++step;
            const double rate = wav->sampleRate;
            // Unusable sweeps are refused on the blend's own thread; nothing to prepare.
            if (! (rate > 0.0 && std::isfinite (rate) && peakMagnitude (wav->samples) > 0.0 && allFinite (wav->samples)))
                throw std::runtime_error ("Sweep not usable");
            const std::string kind = detectSweepType (wav->samples, rate);
            preparation->kind.set_value (kind);
            ++step;
            if (kind != "linear")
                preparation->inverse.set_value (makeEssInverse (wav->samples, rate));
        }
        catch (...)
        {
            if (step == 0)
                preparation->wav.set_exception (std::current_exception());
            if (step <= 1)
                preparation->kind.set_exception (std::current_exception());
            preparation->inverse.set_exception (std::current_exception());
        }
    };
    std::future<void> sweepPreparation;
    try
    {
        sweepPreparation = std::async (std::launch::async, prepareSweep);
    }
    catch (const std::system_error&)
    {
        prepareSweep(); // no thread to be had: prepare it now
    }

    report ("Loading primary IR (stays untouched)...");
    const WavData primary = loadWav (params.primaryPath);
    requireFiniteSamples (primary.samples, "Primary IR file", params.primaryPath);
    report ("Loading secondary IR (will be gain-matched)...");
    const WavData secondary = loadWav (params.secondaryPath);
    requireFiniteSamples (secondary.samples, "Secondary IR file", params.secondaryPath);
    if (primary.sampleRate != secondary.sampleRate)
        throw std::runtime_error ("Sample rate mismatch between IRs");
    const double fs = primary.sampleRate;
    if (! (fs > 0.0))
        throw std::runtime_error ("Invalid sample rate 0 in: " + params.primaryPath);
    requireSignal (primary.samples, "Primary IR file", params.primaryPath);

    std::vector<double> P = primary.samples;
    std::vector<double> S = secondary.samples;

    // Bring the secondary's main peak onto the primary's before combining.
    const int p = peakIndex (P);
    const int s = peakIndex (S);
    const int d = s - p;
    if (d == 0)
    {
        report ("Phase alignment check: both IRs peak at sample " + std::to_string (p) + " -- already aligned.");
    }
    else
    {
        report ("Phase alignment check: primary peaks @ " + std::to_string (p) + ", secondary @ " + std::to_string (s)
                + " -- MISALIGNED by " + (d > 0 ? "+" : "") + std::to_string (d)
                + "smp. Auto-correcting secondary to match before blending...");
        if (std::abs (d) > 20)
            report ("  WARNING: " + std::to_string (std::abs (d))
                    + "smp is a large mismatch for two supposedly paired cabinet IRs -- worth checking these "
                      "actually came from the same alignment reference before trusting this blend.");
        const std::vector<double> before = S;
        S = alignToReferencePeak (before, p).aligned;
        const double e = measureAlignmentErrorDb (before, S, s, p, fs);
        report ("  Corrected: secondary now peaks @ sample " + std::to_string (peakIndex (S))
                + ", frequency response unchanged to " + fixed (e, 1) + "dB");
    }

    const std::size_t n = std::max (P.size(), S.size());
    P.resize (n, 0.0);
    S.resize (n, 0.0);

    report ("Loading white noise probe...");
    const WavData probe = loadWav (params.noisePath);
    requireFiniteSamples (probe.samples, "Noise probe file", params.noisePath);
    if (probe.sampleRate != fs)
        throw std::runtime_error ("Sample rate mismatch: noise probe vs IRs");
    requireSignal (probe.samples, "Noise probe file", params.noisePath);

    report ("Convolving noise through primary IR...");
    const std::vector<double> a = convolveFull (probe.samples, P);
    report ("Convolving noise through secondary IR (inverted polarity)...");
    std::vector<double> b = convolveFull (probe.samples, S);
    for (double& v : b)
        v = -v;
    const std::size_t m = std::min (a.size(), b.size());

    // Least squares: the g that minimises the energy of a + g*b.
    report ("Solving for the polarity-null gain (max cancellation point)...");
    double eb = 0.0, ab = 0.0, ea = 0.0;
    for (std::size_t i = 0; i < m; ++i)
    {
        eb += b[i] * b[i];
        ab += a[i] * b[i];
        ea += a[i] * a[i];
    }
    const double g = (m == 0 || eb < 1e-30) ? 0.0 : -ab / eb;

    double er = 0.0;
    for (std::size_t i = 0; i < m; ++i)
    {
        const double r = a[i] + g * b[i];
        er += r * r;
    }
    const double rmsR = std::sqrt (er / static_cast<double> (m));
    const double rmsA = std::sqrt (ea / static_cast<double> (m));
    const double nullDb = 20.0 * std::log10 ((rmsR + 1e-30) / (rmsA + 1e-30 + 1e-30) + 1e-30);

    report ("Null gain: " + fixed (g, 4) + "  (cancellation reaches " + fixed (nullDb, 1)
            + "dB below primary-alone level)");
    if (g < 0.0 || g > 3.0)
        report ("  WARNING: gain is outside the usual 0-1 'turned down' range -- double-check the primary/secondary "
                "picks and the noise probe file.");

    report ("Building blended kernel: primary (untouched) + gain x secondary (normal polarity)...");
    std::vector<double> K (n);
    for (std::size_t i = 0; i < n; ++i)
        K[i] = P[i] + g * S[i];

    report ("Loading sweep...");
    const std::shared_ptr<const WavData> sweepData = sweepReady.get();
    const WavData& sweep = *sweepData;
    requireFiniteSamples (sweep.samples, "Sweep file", params.sweepPath);
    if (sweep.sampleRate != fs)
        throw std::runtime_error ("Sample rate mismatch: sweep vs IRs");
    requireSignal (sweep.samples, "Sweep file", params.sweepPath);
    const std::vector<double>& X = sweep.samples;

    report ("Convolving sweep through the blended kernel to synthesize a response...");
    std::vector<double> R = convolveFull (X, K);
    if (const double peakR = peakMagnitude (R); peakR > 1e-12)
        for (double& v : R)
            v /= peakR;

    const std::string t = kindReady.get();
    report ("Deconvolving synthesized response (" + upper (t) + ") -- same pipeline as a real capture...");
    const CoreResult core = t == "linear"
                                ? deconvolveLegacyCore (X, R, fs, blendIrLength, params.fadeInSamples,
                                                        params.fadeOutMs, log, params.levelDb)
                                : deconvolveEss (std::move (inverseReady), X, R, fs, blendIrLength,
                                                 params.fadeInSamples, params.fadeOutMs, log, params.levelDb);
    // The IR starts a guard before its first arrival; like every other output it is put
    // back onto the sample where its inputs peak (the primary's, which the secondary
    // was moved onto), at the same fixed length. A band-limited IR needs a few samples
    // ahead of its peak (cutting its ringing there tilts its top end): inputs trimmed
    // to peak at their first samples give a blend that peaks a little later.
    const int minPrePeak = std::max (1, static_cast<int> (std::lround (4.0 * fs / 48000.0)));
    const int target = std::max (p, minPrePeak);
    if (target != p)
        report ("The inputs peak at sample " + std::to_string (p) + ": the blend keeps " + std::to_string (target)
                + " samples before its peak and peaks at sample " + std::to_string (target));
    const AlignResult placed = alignToReferencePeak (core.ir, target, blendIrLength);
    std::vector<double> y = placed.aligned;
    std::vector<std::string> warnings;
    auto warn = [&] (const std::string& text) {
        report ("WARNING: " + text);
        warnings.push_back (text);
    };
    if (core.searchAtEdge)
        warn ("the extraction point is still near the edge of its search range: check the start of the blend");

    // Level first, then DC: the final peak may differ slightly from levelDb.
    if (const double peakY = peakMagnitude (y); peakY > 1e-12)
    {
        const double scale = std::pow (10.0, params.levelDb / 20.0) / peakY;
        for (double& v : y)
            v *= scale;
    }
    if (! y.empty())
    {
        double sum = 0.0;
        for (double v : y)
            sum += v;
        const double mean = sum / static_cast<double> (y.size());
        for (double& v : y)
            v -= mean;
    }

    const std::string dir = ! params.outputDir.empty() ? params.outputDir
                                                       : stdfs::path (params.primaryPath).parent_path().string();
    if (! dir.empty())
        stdfs::create_directories (dir);
    const std::string path = (stdfs::path (dir) / blendFileName (params.outputName)).string();
    // Whoever calls the job (the command, the window), the blend replaces none of its inputs.
    refuseWritingOverInputs (path, { { "primary IR", params.primaryPath },
                                     { "secondary IR", params.secondaryPath },
                                     { "noise probe", params.noisePath },
                                     { "sweep", params.sweepPath } });

    // A float input holding NaN or infinity (or a level beyond the float range)
    // would otherwise pass through every step and be written as a plausible-looking file.
    if (! samplesWritable (y, params.bitDepth))
        throw std::runtime_error ("Blend gave invalid samples (NaN or infinity), nothing written to: " + path);

    if (silentWhenWritten (y, params.bitDepth))
        throw std::runtime_error ("Blend gave an all-zero IR, nothing written to: " + path);

    // The file is written once everything in it is known, and only then
    // reported saved; the verification's line keeps its place after that.
    std::vector<double> xn = X;
    const double peakX = peakMagnitude (X);
    for (double& v : xn)
        v /= peakX + 1e-12;
    std::vector<double> rn = R;
    const double peakRn = peakMagnitude (R);
    for (double& v : rn)
        v /= peakRn + 1e-12;
    std::vector<double> q = convolveFull (y, xn);
    // The rebuild starts where the written IR's first sample lies in the synthesised response.
    const long long startTime = core.irStartTime + placed.shift;
    if (startTime > 0)
        q.insert (q.begin(), static_cast<std::size_t> (startTime), 0.0);
    else if (startTime < 0)
        q.erase (q.begin(), q.begin() + static_cast<std::ptrdiff_t> (std::min<std::size_t> (static_cast<std::size_t> (-startTime), q.size())));
    q.resize (rn.size(), 0.0);
    const double peakQ = peakMagnitude (q);
    double err = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i)
    {
        const double diff = q[i] / (peakQ + 1e-12) - rn[i];
        err += diff * diff;
    }
    const double reconvErrorDb = 20.0 * std::log10 (std::sqrt (err / static_cast<double> (rn.size())) + 1e-12);
    for (const auto& [figure, what] : { std::pair<double, const char*> { g, "gain" }, { nullDb, "null depth" },
                                         { reconvErrorDb, "re-convolution error" } })
        if (! std::isfinite (figure))
            throw std::runtime_error (std::string ("Blend gave a non-finite ") + what
                                      + " (NaN or infinity), nothing written to: " + path);

    ProvenanceFields fields;
    fields.sweepType = t;
    fields.sweepFile = stdfs::absolute (params.sweepPath).string();
    fields.responseFile = stdfs::absolute (params.primaryPath).string();
    fields.hasExtractionMarginSmp = true;
    fields.extractionMarginSmp = core.margin;
    fields.hasReconvErrorDb = true;
    fields.reconvErrorDb = reconvErrorDb;
    if (core.sweepStartHz && core.sweepEndHz)
    {
        fields.hasSweepRangeHz = true;
        fields.sweepRangeHz = { *core.sweepStartHz, *core.sweepEndHz };
    }
    fields.hasIrLengthSmp = true;
    fields.irLengthSmp = static_cast<int> (y.size());
    fields.hasFadeInSmp = true;
    fields.fadeInSmp = params.fadeInSamples;
    fields.hasFadeOutMs = true;
    fields.fadeOutMs = params.fadeOutMs;
    fields.hasNormLevelDb = true;
    fields.normLevelDb = params.levelDb;
    fields.extra = {
        { "blend_method", "noise-probe polarity-null gain match" },
        { "blend_primary_ir", stdfs::absolute (params.primaryPath).string() },
        { "blend_secondary_ir", stdfs::absolute (params.secondaryPath).string() },
        { "blend_noise_probe", stdfs::absolute (params.noisePath).string() },
        { "blend_gain", fixed (g, 6) },
        { "blend_null_db", fixed (nullDb, 2) },
    };
    OutputSet output;
    std::string written = path;
    std::vector<std::string> writtenPaths;
    int writtenLength = static_cast<int> (y.size());
    if (params.exports)
    {
        const std::vector<NamedInput> inputs { { "primary IR", params.primaryPath }, { "secondary IR", params.secondaryPath },
                                               { "noise probe", params.noisePath }, { "sweep", params.sweepPath } };
        const auto files = renderPackKeepingPeak (y, fs, *params.exports, path, fields,
                                                  [&] (const std::string& p) { refuseWritingOverInputs (p, inputs); });
        stageExport (output, files, params.bitDepth, params.primaryPath);
        for (const auto& f : files)
        {
            report ("Export: " + stdfs::path (f.target.path).filename().string() + "  (" + std::to_string ((long long) f.target.rate)
                    + " Hz, " + std::to_string (f.samples.size()) + "smp" + (f.target.minimumPhase ? ", minimum phase" : "") + ")");
            writtenPaths.push_back (f.target.path);
        }
        written = writtenPaths.front();
        writtenLength = static_cast<int> (files.front().samples.size());
    }
    else
        output.stage (path, encodeWav (fs, y, params.bitDepth), provenanceChunk (fields));
    output.commit();
    report ("Saved: " + stdfs::path (written).filename().string());
    report ("Verifying...");
    if (reconvErrorDb > -20.0)
        warn ("poor re-convolution error (" + fixed (reconvErrorDb, 1) + "dB): the blend does not reproduce its kernel well");

    QcReport qc;
    qc.hasCapture = false;
    const TailNoise noise = tailNoise (core.ir, static_cast<int> (std::lround (params.fadeOutMs * fs / 1000.0)));
    qc.peakToNoiseDb = noise.peakToNoiseDb;
    qc.noiseFloorDbfs = 20.0 * std::log10 (std::max (peakMagnitude (y), 1e-15)) + noise.floorDb;
    qc.irLength = static_cast<int> (y.size());
    qc.reconvErrorDb = reconvErrorDb;
    qc.sweepKind = t;
    qc.sweepStartHz = core.sweepStartHz;
    qc.sweepEndHz = core.sweepEndHz;
    qc.warnings = qcWarnings (qc);
    return { written, fs, writtenLength, g, nullDb, reconvErrorDb, t, warnings, qc, writtenPaths };
}
} // namespace dsp
