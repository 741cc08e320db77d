/*
 * Measures the quality of a capture and its impulse response and turns the results into warnings
 * and one-line summaries. captureLevel counts samples near clipping, tailNoise takes the noise
 * floor from the IR's tail, and harmonicLevels finds each harmonic's pulse in the raw
 * deconvolution at the spot an exponential sweep puts it, comparing its power with the
 * fundamental's. qcWarnings turns a QcReport into warning texts, which qcLine and orderQcLine
 * append after their measurements through withChecks. The functions share only the constants
 * below.
 */
#include "dsp/Qc.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace dsp
{
namespace
{
// The floor keeps log10 finite: db of zero or of a negative ratio gives -300 dB instead of -inf.
constexpr double kTiny = 1e-15;
constexpr double kShallowPeakToNoiseDb = 40.0;
constexpr double kLoudHarmonicDb = -20.0;

double db (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, kTiny));
}

std::string fixed (double v, int decimals)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision (decimals) << v;
    return s.str();
}

// Indices outside x are skipped and the mean covers only the samples inside; with none inside the
// result is 0.
double rms (const std::vector<double>& x, long long from, long long count)
{
    double sum = 0.0;
    long long n = 0;
    for (long long i = from; i < from + count; ++i)
        if (i >= 0 && i < (long long) x.size())
        {
            sum += x[(size_t) i] * x[(size_t) i];
            ++n;
        }
    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}

// Positions outside x stay 0, so a window hanging off either end is zero-padded.
std::vector<double> cut (const std::vector<double>& x, long long from, int length)
{
    std::vector<double> w ((size_t) length, 0.0);
    for (int i = 0; i < length; ++i)
        if (from + i >= 0 && from + i < (long long) x.size())
            w[(size_t) i] = x[(size_t) (from + i)];
    return w;
}

// Mean power of a window's spectrum over the bins between lo and hi Hz.
double bandPower (const std::vector<double>& window, double sampleRate, double lo, double hi)
{
    const int n = (int) window.size();
    const auto X = rfft (window, n);
    double sum = 0.0;
    int count = 0;
    for (size_t k = 0; k < X.size(); ++k)
    {
        // Bin k lies at k * sampleRate / n Hz: at 48 kHz with n = 1024 the bins are 46.875 Hz
        // apart. The mean over bins, not the sum, is returned.
        const double f = (double) k * sampleRate / n;
        if (f >= lo && f <= hi)
        {
            sum += std::norm (X[k]);
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}
} // namespace

CaptureLevel captureLevel (const std::vector<double>& samples, double sourcePeak)
{
    CaptureLevel level;
    level.peakDbfs = db (sourcePeak);
    // With no positive peak, peakDbfs reads -300 dB and no clipped samples are counted.
    if (sourcePeak <= 0.0)
        return level;
    const double threshold = std::pow (10.0, kClipDbfs / 20.0);
    // Each sample is multiplied by sourcePeak before it is compared with the clip level taken from
    // kClipDbfs.
    for (double v : samples)
        if (std::abs (v) * sourcePeak >= threshold)
            ++level.clippedSamples;
    return level;
}

TailNoise tailNoise (const std::vector<double>& ir, int fadeOutSamples)
{
    TailNoise noise;
    long long end = (long long) ir.size();
    // Trailing exact zeros are dropped first, so zero padding cannot lower the measured floor.
    while (end > 0 && ir[(size_t) end - 1] == 0.0)
        --end;
    const double peak = std::abs (ir.empty() ? 0.0 : *std::max_element (ir.begin(), ir.end(), [] (double a, double b) {
        return std::abs (a) < std::abs (b);
    }));
    // An empty or all-zero IR returns the defaults.
    if (end <= 0 || peak <= 0.0)
        return noise;
    // The fade is skipped only where enough is left after it.
    if (end - fadeOutSamples >= 256)
        end -= std::max (fadeOutSamples, 0);
    // The tail is the last quarter of what remains, at least 64 samples and at most all of it:
    // 9520 gives 2380, 100 gives 64, 40 gives 40.
    const long long count = std::min (end, std::max<long long> (64, end / 4));
    const double floor = rms (ir, end - count, count);
    noise.floorDb = db (floor / peak);
    // A floor 62 dB under the peak gives floorDb -62 and peakToNoiseDb 62.
    noise.peakToNoiseDb = -noise.floorDb;
    return noise;
}

std::map<int, HarmonicLevel> harmonicLevels (const std::vector<double>& raw, long long fundamentalPeak,
                                             double sampleRate, double activeSmp, double f1, double f2,
                                             const std::vector<int>& orders)
{
    std::map<int, HarmonicLevel> levels;
    if (! (f2 > f1 && f1 > 0.0 && activeSmp > 0.0 && sampleRate > 0.0) || raw.empty())
        return levels;
    // Order N is looked for ln(N) * perOrder samples before the fundamental peak. Example: f1 20,
    // f2 20000, activeSmp 480000 gives about 69487 per unit, so H2 sits about 48165 samples
    // earlier.
    const double perOrder = activeSmp / std::log (f2 / f1); // samples per unit of ln(N)
    // Windows as long as a cabinet IR's body, but no longer than half the gap between
    // the two closest orders asked for, so that no window reaches its neighbour.
    int maxOrder = 2;
    for (int order : orders)
        maxOrder = std::max (maxOrder, order);
    // Neighbouring orders draw closer as the order rises, so the gap between the highest order
    // asked for and the next one up is the narrowest; maxOrder starts at 2, so at least ln(1.5) is
    // used.
    const double gap = std::log ((maxOrder + 1.0) / maxOrder) * perOrder;
    int window = 64;
    // The window doubles from 64 up to the cap. Example: perOrder 69487 and maxOrder 5 give a half
    // gap of about 6334; at 48 kHz the 4096 cap is lower, so the window is 4096 and the lead 512.
    while (window * 2 <= std::min (4096.0 * sampleRate / 48000.0, 0.5 * gap))
        window *= 2;
    const int lead = window / 8; // the low-pass rings a little ahead of each peak
    // Power is compared over 200 Hz up to the lowest of 8 kHz, half the sweep's end and 45% of the
    // sample rate.
    const double lo = 200.0, hi = std::min ({ 8000.0, 0.5 * f2, 0.45 * sampleRate });
    const double fundamental = bandPower (cut (raw, fundamentalPeak - lead, window), sampleRate, lo, hi);
    const long long noiseAt = fundamentalPeak - std::llround (0.8 * activeSmp);
    // Four windows of noise centred 0.8 * activeSmp before the fundamental peak; if all of them
    // fall outside raw, the noise is 0 and kTiny stands in when dividing.
    const double noise = rms (raw, noiseAt - 2 * window, 4 * window);
    for (int order : orders)
    {
        if (order < 2)
            continue;
        const long long at = fundamentalPeak - std::llround (std::log ((double) order) * perOrder);
        // An order whose window would run off either end of raw is left out of the map, not
        // measured on padding.
        if (at - lead < 0 || at - lead + window > (long long) raw.size())
            continue;
        const auto w = cut (raw, at - lead, window);
        HarmonicLevel level;
        // The band values are powers, hence 10 log10; the kTiny squared floor puts both extremes
        // at -300 dB, as db does for amplitudes.
        level.relativeDb = 10.0 * std::log10 (std::max (bandPower (w, sampleRate, lo, hi), kTiny * kTiny)
                                              / std::max (fundamental, kTiny * kTiny));
        level.aboveNoiseDb = db (rms (raw, at - lead, window) / std::max (noise, kTiny));
        // An order listed twice is measured twice and keeps the second result.
        levels[order] = level;
    }
    return levels;
}

std::vector<std::string> qcWarnings (const QcReport& qc)
{
    std::vector<std::string> warnings;
    // Clipping is reported only when capture levels were measured.
    if (qc.hasCapture && qc.clippedSamples > 0)
        warnings.push_back (std::to_string (qc.clippedSamples) + " samples of the response at or above "
                            + fixed (kClipDbfs, 1) + " dBFS: the recording may have clipped");
    // Example: a peak-to-noise of 35.2 dB is under the 40 dB limit and is reported as "only 35.2
    // dB".
    if (qc.peakToNoiseDb < kShallowPeakToNoiseDb)
        warnings.push_back ("the IR stands only " + fixed (qc.peakToNoiseDb, 1)
                            + " dB above its noise: record louder or quieter surroundings");
    for (const auto& [order, level] : qc.harmonicsDb)
        if (level > kLoudHarmonicDb)
            warnings.push_back ("harmonic " + std::to_string (order) + " at " + fixed (level, 1)
                                + " dB re the fundamental: the chain distorts strongly");
    return warnings;
}

namespace
{
std::string withChecks (std::string line, const std::vector<std::string>& warnings)
{
    for (size_t i = 0; i < warnings.size(); ++i)
        line += (i == 0 ? "; check: " : "; ") + warnings[i];
    return line;
}
} // namespace

std::string orderQcLine (const std::map<int, HarmonicLevel>& orders, const std::vector<std::string>& warnings)
{
    std::string line = "QC:";
    for (const auto& [order, level] : orders)
        line += std::string (line.size() > 3 ? ", " : " ") + "H" + std::to_string (order) + " " + fixed (level.relativeDb, 1)
                + " dB (" + fixed (level.aboveNoiseDb, 1) + " dB above noise)";
    return withChecks (line, warnings);
}

std::string qcLine (const QcReport& qc)
{
    std::string line = "QC: ";
    if (qc.hasCapture)
        line += "peak " + fixed (qc.responsePeakDbfs, 1) + " dBFS, " + std::to_string (qc.clippedSamples) + " clipped, ";
    line += "floor " + fixed (qc.noiseFloorDbfs, 1) + " dBFS (PNR " + fixed (qc.peakToNoiseDb, 1) + " dB)";
    for (const auto& [order, level] : qc.harmonicsDb)
        line += ", H" + std::to_string (order) + " " + fixed (level, 1) + " dB";
    line += ", " + std::to_string (qc.irLength) + " smp";
    // Reconvolution, alignment and the sweep range appear only when their values are set;
    // alignment is rounded to whole dB.
    if (qc.reconvErrorDb)
        line += ", reconv " + fixed (*qc.reconvErrorDb, 1) + " dB";
    if (qc.alignmentErrorDb)
        line += ", align " + fixed (*qc.alignmentErrorDb, 0) + " dB";
    line += ", latency " + std::to_string (qc.latencySamples) + " smp";
    if (! qc.sweepKind.empty())
    {
        // "ess" is shown as "ESS", any other kind as given; the range appears only when both ends
        // are known, in whole Hz.
        line += ", " + std::string (qc.sweepKind == "ess" ? "ESS" : qc.sweepKind);
        if (qc.sweepStartHz && qc.sweepEndHz)
            line += " " + fixed (*qc.sweepStartHz, 0) + "-" + fixed (*qc.sweepEndHz, 0) + " Hz";
    }
    return withChecks (line, qc.warnings);
}
} // namespace dsp
