#pragma once
// Quality figures of a measurement: how hot the recording was, how far the IR
// stands above its own noise, how much distortion the exponential sweep
// separated out, and the checks the jobs already make, gathered in one record
// so that the command line, the report file and the window show the same.
//
// Units: levels in dBFS (0 dBFS = full scale of the file) or dB relative to
// what is named, lengths and latencies in samples, frequencies in Hz.
// Free functions without state; any thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dsp
{
// A sample at or above this level is counted as clipped.
constexpr double kClipDbfs = -0.1;

struct CaptureLevel
{
    double peakDbfs = -300.0;
    long long clippedSamples = 0;
};

// Level of a recording as stored: `samples` as loadWav returns them (peak 1.0)
// and the file's sourcePeak, so that samples[i] * sourcePeak is the stored value.
CaptureLevel captureLevel (const std::vector<double>& samples, double sourcePeak);

struct TailNoise
{
    double floorDb = -300.0;      // RMS of the tail, dB relative to the IR's peak
    double peakToNoiseDb = 300.0; // the same, the other way round
};

// Noise of an IR read from its tail: the last quarter of what it holds (trailing
// exact zeros, i.e. padding, left out, and `fadeOutSamples` before them, where the
// fade would pull the level down), at least 64 samples.
TailNoise tailNoise (const std::vector<double>& ir, int fadeOutSamples);

struct HarmonicLevel
{
    double relativeDb = -300.0;   // band level re the fundamental's band level
    double aboveNoiseDb = 0.0;    // the order's energy over the same span of pure noise
};

// Harmonic orders in the raw deconvolution of an exponential sweep: order N sits
// ln(N) * activeSmp / ln(f2 / f1) samples before the fundamental's peak. Levels are
// compared as power averages over 200 Hz .. min(8 kHz, f2 / 2) of equal windows
// cut at the fundamental and at each order; the noise is read 0.8 of the sweep's
// length before the peak, where no order of any weight lies. Orders whose window
// falls outside `raw` are left out.
std::map<int, HarmonicLevel> harmonicLevels (const std::vector<double>& raw, long long fundamentalPeak,
                                             double sampleRate, double activeSmp, double f1, double f2,
                                             const std::vector<int>& orders);

// An order this little above its noise holds nothing but noise.
constexpr double kOrderNoiseOnlyDb = 6.0;

struct QcReport
{
    bool hasCapture = true;            // false when no recording was made (a blend): no peak, no clipping
    double responsePeakDbfs = -300.0;
    long long clippedSamples = 0;
    double noiseFloorDbfs = -300.0; // of the IR as written
    double peakToNoiseDb = 0.0;
    std::map<int, double> harmonicsDb; // order -> dB re fundamental; exponential sweeps only
    int irLength = 0;
    std::optional<double> reconvErrorDb;
    std::optional<double> alignmentErrorDb;
    int latencySamples = 0;
    std::string sweepKind;             // "ess" or "linear"
    std::optional<double> sweepStartHz, sweepEndHz;
    std::vector<std::string> warnings; // what the figures above make doubtful
};

// The doubts QC raises from its own figures (clipping, a shallow peak-to-noise
// ratio, loud distortion), in that order.
std::vector<std::string> qcWarnings (const QcReport& qc);

// One line for a log: "QC: peak -3.1 dBFS, 0 clipped, floor -95.2 dBFS (PNR 94.2 dB),
// H2 -26.0 dB, H3 -38.0 dB, 4096 smp, reconv -35.5 dB, align -300 dB, latency 243 smp,
// ESS 20-19998 Hz", then "; check: " and the warnings separated by "; ", if any.
std::string qcLine (const QcReport& qc);

// The harmonic kernels' line: "QC: H2 -26.0 dB (41.2 dB above noise), H3 ...", then
// "; check: " and the warnings as above.
std::string orderQcLine (const std::map<int, HarmonicLevel>& orders, const std::vector<std::string>& warnings);
} // namespace dsp
