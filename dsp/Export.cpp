/*
 * Turns one finished IR into a pack of export files. exportTargets names one target per rate and
 * phase, and renderExport resamples each rate once. It optionally makes each target minimum phase,
 * fits it to a fixed length and levels it by peak or by loudness, noting each step in the file's
 * provenance extras. In loudness mode levelForLoudness later lowers every job of a batch by one
 * shared amount, so the loudest peak stays under a limit. stageExport checks all files before
 * staging any, and writeExport commits them as one set.
 */
#include "dsp/Export.h"

#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/Signal.h"
#include "dsp/Wav.h"

#include <ebur128.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace dsp
{
namespace
{
// The rate is truncated to whole hertz: 44100.0 gives "44100".
std::string rateText (double rate) { return std::to_string ((long long) rate); }

// Inserts text before the name's extension (the names always end in ".wav", any case).
std::string beforeExtension (const std::string& path, const std::string& text)
{
    // Splits four characters before the end, the length of ".wav": "Cab.wav" with " 96000" gives
    // "Cab 96000.wav". A path shorter than four characters gets the text appended.
    const auto dot = path.size() >= 4 ? path.size() - 4 : path.size();
    return path.substr (0, dot) + text + path.substr (dot);
}

double peakDb (const std::vector<double>& x)
{
    // All-zero input gives log10(0), negative infinity; renderExport screens its gain with
    // isfinite.
    return 20.0 * std::log10 (peakMagnitude (x));
}

void scale (std::vector<double>& x, double gainDb)
{
    const double g = std::pow (10.0, gainDb / 20.0);
    for (auto& v : x)
        v *= g;
}

std::string db2 (double x) { return fixedDecimals (x, 2); }

void setExtra (ProvenanceFields& f, const std::string& key, const std::string& value)
{
    // An existing key is overwritten in place, keeping its position, so repeated calls never add a
    // second entry for it.
    for (auto& kv : f.extra)
        if (kv.first == key)
        {
            kv.second = value;
            return;
        }
    f.extra.emplace_back (key, value);
}

// Pink noise by Paul Kellet's refined filter on white noise from a fixed xorshift
// seed: the same reference on every machine, at any rate.
std::vector<double> pinkNoise (double rate, double seconds)
{
    // A fixed seed gives the same sequence on every call, so loudness readings are repeatable.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto uniform = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return ((double) (state >> 11) + 0.5) / 9007199254740992.0;
    };
    std::vector<double> x ((size_t) std::llround (seconds * rate));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    double sumSq = 0.0;
    for (auto& v : x)
    {
        // Box-Muller turns two uniform draws into one Gaussian white sample w.
        const double w = std::sqrt (-2.0 * std::log (uniform())) * std::cos (2.0 * 3.14159265358979323846 * uniform());
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 still holds the previous sample's term here; it is refreshed only after being added.
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        sumSq += v * v;
    }
    // Scales the whole buffer so its RMS is -20 dB (0.1), whatever the rate or length.
    const double g = std::pow (10.0, -20.0 / 20.0) / std::sqrt (sumSq / (double) x.size());
    for (auto& v : x)
        v *= g;
    return x;
}
} // namespace

std::vector<ExportTarget> exportTargets (const ExportSettings& settings, double sourceRate,
                                         const std::function<std::string (double)>& pathAtRate, bool rateInName)
{
    // The source rate comes first, so its files lead the list; repeated rates in the settings are
    // dropped.
    std::vector<double> rates { sourceRate };
    for (double r : settings.rates)
        if (std::find (rates.begin(), rates.end(), r) == rates.end())
            rates.push_back (r);
    const bool both = settings.phase == ExportPhase::Both;
    std::vector<ExportTarget> out;
    for (double r : rates)
    {
        std::string path = pathAtRate (r);
        // Without this suffix, several rates would all write to one path when the pattern carries
        // no rate.
        if (rates.size() > 1 && ! rateInName)
            path = beforeExtension (path, " " + rateText (r));
        // Original gives only the plain file and Minimum only a minimum-phase one under the plain
        // path. Both gives the two, the second with " (min phase)": two rates with Both make four
        // targets.
        if (settings.phase != ExportPhase::Minimum)
            out.push_back ({ path, r, false });
        if (settings.phase != ExportPhase::Original)
            out.push_back ({ both ? beforeExtension (path, " (min phase)") : path, r, true });
    }
    return out;
}

std::vector<double> resampleIr (const std::vector<double>& ir, double fromRate, double toRate)
{
    if (fromRate == toRate || ir.empty())
        return ir;
    const double ratio = toRate / fromRate;
    // Leading silence keeps the converter's ringing ahead of an early peak.
    const size_t pad = 2048;
    std::vector<double> in (pad, 0.0);
    in.insert (in.end(), ir.begin(), ir.end());
    // Room for the padded input times the ratio, plus 16 samples of slack.
    std::vector<double> out ((size_t) std::ceil ((double) in.size() * ratio) + 16, 0.0);
    const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ, 0);
    size_t done = 0;
    const soxr_error_t error = soxr_oneshot (fromRate, toRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                                             &done, &io, &quality, nullptr);
    if (error)
        throw std::runtime_error (std::string ("Resampling to ") + rateText (toRate) + " Hz failed: " + error);
    out.resize (done);
    // Keeps the IR's gain: at twice the rate there are twice as many taps, so each is halved.
    for (auto& v : out)
        v /= ratio;

    // The result is cut back to the IR's length at the new rate, with the peak placed where the
    // original's maps to (peak 100 at 48 kHz lands at 200 at 96 kHz). Locating the peak in out
    // removes the padding and the converter's delay together.
    const auto length = (size_t) std::llround ((double) ir.size() * ratio);
    const long long target = std::llround ((double) peakIndex (ir) * ratio);
    const long long first = (long long) peakIndex (out) - target; // where the result starts in `out`
    std::vector<double> result (length, 0.0);
    for (size_t i = 0; i < length; ++i)
    {
        const long long j = first + (long long) i;
        if (j >= 0 && j < (long long) out.size())
            result[i] = out[(size_t) j];
    }
    return result;
}

std::vector<double> minimumPhaseIr (const std::vector<double>& ir)
{
    if (ir.size() < 2)
        return ir;
    // A transform 64 times the IR keeps the cepstrum's aliasing far below what a
    // file can hold, without the multi-million-point default for long IRs.
    int n = 1;
    // n becomes the next power of two at or above the length: 1000 samples give 1024, so a
    // 65536-point transform, capped at 1 << 22.
    while (n < (int) ir.size())
        n *= 2;
    return minimumPhaseHomomorphic (ir, false, std::min (n * 64, 1 << 22));
}

std::vector<double> fitLength (std::vector<double> ir, int n, double rate)
{
    // A length of zero or below means no fixed length: the IR is returned as it is.
    if (n <= 0)
        return ir;
    const auto want = (size_t) n;
    if (ir.size() > want)
    {
        ir.resize (want);
        // The fade lasts 2 ms, at least one sample and at most a quarter of what is kept: 96
        // samples at 48 kHz.
        const auto fade = std::max<size_t> (1, std::min<size_t> ((size_t) std::llround (0.002 * rate), want / 4));
        for (size_t i = 0; i < fade; ++i)
        {
            // The last sample reaches zero; the first of the fade is barely touched.
            const double t = (double) (i + 1) / (double) fade;
            // Raised cosine: t runs from 1/fade to 1, so the gain falls from just under 1 to
            // exactly 0.
            ir[want - fade + i] *= 0.5 + 0.5 * std::cos (3.14159265358979323846 * t);
        }
    }
    // A shorter IR is padded with zeros; one that was cut already has this size.
    ir.resize (want, 0.0);
    return ir;
}

double referenceLoudnessLufs (const std::vector<double>& ir, double rate)
{
    const auto noise = pinkNoise (rate, 5.0);
    // Five seconds of the fixed pink noise through the IR: the integrated loudness of the output
    // stands for the IR's loudness.
    const auto y = fftConvolve (noise, ir, ConvMode::Full);
    // ebur128_destroy takes a pointer to the pointer, hence the lambda deleter.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (ebur128_init (1, (unsigned long) rate, EBUR128_MODE_I),
                                                                 [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (! st)
        throw std::runtime_error ("Loudness measurement could not start at " + rateText (rate) + " Hz");
    double lufs = -std::numeric_limits<double>::infinity();
    if (ebur128_add_frames_double (st.get(), y.data(), y.size()) != EBUR128_SUCCESS
        || ebur128_loudness_global (st.get(), &lufs) != EBUR128_SUCCESS)
        throw std::runtime_error ("Loudness measurement failed at " + rateText (rate) + " Hz");
    return lufs;
}

std::vector<ExportFile> renderExport (const std::vector<double>& ir, double sourceRate, const ExportSettings& settings,
                                      const std::vector<ExportTarget>& targets, double levelDb,
                                      const ProvenanceFields& base)
{
    std::vector<ExportFile> files;
    std::vector<double> atRate;
    double atRateHz = 0.0;
    for (const auto& t : targets)
    {
        // Each rate's targets sit together in the list from exportTargets, so each rate is
        // resampled once and reused for its minimum-phase twin.
        if (atRate.empty() || atRateHz != t.rate)
        {
            atRate = resampleIr (ir, sourceRate, t.rate);
            atRateHz = t.rate;
        }
        ExportFile f { t, t.minimumPhase ? minimumPhaseIr (atRate) : atRate, base };
        // Whether the length cuts the IR must be known before fitLength changes its size.
        const bool cut = settings.length > 0 && (size_t) settings.length < f.samples.size();
        f.samples = fitLength (std::move (f.samples), settings.length, t.rate);
        if (t.rate != sourceRate)
            setExtra (f.provenance, "resampled_from_hz", rateText (sourceRate));
        if (t.minimumPhase)
            setExtra (f.provenance, "phase", "minimum");
        if (settings.length > 0)
            setExtra (f.provenance, "export_length_smp", std::to_string (settings.length));
        if (settings.level == ExportLevel::Peak)
        {
            setExtra (f.provenance, "normalize", "peak");
            // Only samples that were changed (resampled, made minimum phase or cut) are levelled
            // again; the plain source-rate file keeps the level it came with. A silent file gives
            // a non-finite gain and is left unscaled.
            if (t.rate != sourceRate || t.minimumPhase || cut)
            {
                const double gain = levelDb - peakDb (f.samples);
                if (std::isfinite (gain))
                    scale (f.samples, gain);
            }
        }
        else
        {
            const double lufs = referenceLoudnessLufs (f.samples, t.rate);
            if (! std::isfinite (lufs))
                throw std::runtime_error ("IR is too quiet to measure its loudness at " + rateText (t.rate) + " Hz");
            // Example: a target of -18 LUFS against a measured -12 LUFS gives -6 dB.
            const double gain = settings.loudnessLufs - lufs;
            scale (f.samples, gain);
            setExtra (f.provenance, "normalize", "loudness");
            setExtra (f.provenance, "loudness_lufs", db2 (settings.loudnessLufs));
            setExtra (f.provenance, "gain_db", db2 (gain));
        }
        files.push_back (std::move (f));
    }
    return files;
}

double levelForLoudness (const std::vector<std::vector<ExportFile>*>& jobs, double peakLimitDb)
{
    double loudest = -std::numeric_limits<double>::infinity();
    for (const auto* job : jobs)
        for (const auto& f : *job)
            loudest = std::max (loudest, peakDb (f.samples));
    // Example: the loudest peak at -1 dBFS with a limit of -3 dB takes 2 dB off every file, so
    // their loudness relative to one another is kept.
    const double reduction = std::max (0.0, loudest - peakLimitDb);
    for (auto* job : jobs)
        for (auto& f : *job)
        {
            if (reduction > 0.0)
            {
                scale (f.samples, -reduction);
                double gain = 0.0;
                // A file without a gain_db entry counts as 0 dB before the reduction.
                for (const auto& kv : f.provenance.extra)
                    if (kv.first == "gain_db")
                        gain = std::stod (kv.second);
                setExtra (f.provenance, "gain_db", db2 (gain - reduction));
            }
            // Written even when the reduction is 0, so every file in the batch records it.
            setExtra (f.provenance, "batch_reduction_db", db2 (reduction));
        }
    return reduction;
}

void writeExport (const std::vector<ExportFile>& files, const std::string& bitDepth, const std::string& what)
{
    OutputSet output;
    // Files appear only at commit; a throw while staging leaves nothing written.
    stageExport (output, files, bitDepth, what);
    output.commit();
}

void stageExport (OutputSet& output, const std::vector<ExportFile>& files, const std::string& bitDepth,
                  const std::string& what)
{
    // Every file is checked before any is staged, so one bad file stops the whole set.
    for (const auto& f : files)
    {
        if (! samplesWritable (f.samples, bitDepth))
            throw std::runtime_error ("Export gave invalid samples (NaN or infinity), nothing written for: " + what);
        if (silentWhenWritten (f.samples, bitDepth))
            throw std::runtime_error ("Export gave an all-zero IR, nothing written for: " + what);
    }
    for (const auto& f : files)
        output.stage (f.target.path, encodeWav (f.target.rate, f.samples, bitDepth), provenanceChunk (f.provenance));
}

std::vector<ExportFile> renderPackKeepingPeak (const std::vector<double>& samples, double rate,
                                               const ExportSettings& settings, const std::string& path,
                                               const ProvenanceFields& base,
                                               const std::function<void (const std::string&)>& refuse)
{
    auto peakMode = settings;
    peakMode.level = ExportLevel::Peak;
    // Every target starts from the given path; with several rates, exportTargets adds the rate to
    // each name, since rateInName is false here.
    const auto targets = exportTargets (peakMode, rate, [&] (double) { return path; }, false);
    for (const auto& t : targets)
        refuse (t.path);
    // Levelling to the samples' own peak leaves an untouched source-rate file exactly as it came
    // in.
    return renderExport (samples, rate, peakMode, targets, peakDb (samples), base);
}
} // namespace dsp
