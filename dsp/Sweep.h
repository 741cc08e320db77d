#pragma once
// Sweep analysis: spectrogram, sweep-kind classifier, frequency-range measurement,
// the exponential sweep's inverse filter and the automatic IR length.
//
// Conventions: frequencies in Hz, lengths and indices in samples, levels in dB.
// Signals are mono vectors of double; every function works on private copies,
// keeps no state and may be called from any thread. Nothing here throws for signal
// content: short, silent or odd inputs fall back to documented defaults.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dsp {

// Unscaled short-time magnitudes; one row per segment, floor(nperseg/2)+1 bins per row.
struct SpectrogramResult {
    std::vector<double> freqs;
    std::vector<std::vector<double>> magnitudes;
};

// Straight line fitted to ln(instantaneous frequency) against time in seconds over
// the central 90 % of a sweep segment, and the start/end frequencies it implies.
// slope is the sweep's exponential rate (1/s); startHz = e^intercept and
// endHz = startHz * e^(slope * length / sampleRate). Both may be non-finite or
// out of order on degenerate input: callers check before use.
struct SweepFrequencyFit {
    double slope = 0.0;
    double intercept = 0.0;
    double startHz = 0.0;
    double endHz = 0.0;
};

// Inverse filter of an exponential sweep (peak magnitude 1), the index of the first
// sweep sample it was built from, and the envelope's start/end frequencies.
struct EssInverse {
    std::vector<double> inverse;
    int startIndex = 0;
    double f1 = 0.0;
    double f2 = 0.0;
    // The instantaneous-frequency fit over the active part, when the frequencies
    // were measured rather than given (whether or not it was usable for f1/f2).
    std::optional<SweepFrequencyFit> fit;
};

SpectrogramResult spectrogramMagnitude(const std::vector<double>& x, double sampleRate,
                                       int nperseg, int noverlap);

// "ess" or "linear"; "linear" whenever the sweep is too short or too odd to judge.
// Judged on the sweep alone: silence or low noise before and after it is left out.
std::string detectSweepType(const std::vector<double>& sweep, double sampleRate);

// (low, high) in Hz of a peak-normalised sweep; (10, 22000) when it cannot be measured.
std::pair<double, double> measureSweepRange(const std::vector<double>& sweep, double sampleRate);

// Time-reversed sweep with an exponentially falling envelope over the sweep's active
// part. When f1 and f2 are not both given they are taken from the instantaneous-
// frequency fit of the active part (falling back to measureSweepRange); a single
// given value is ignored.
EssInverse makeEssInverse(const std::vector<double>& sweep, double sampleRate,
                          std::optional<double> f1 = std::nullopt,
                          std::optional<double> f2 = std::nullopt);
// The length of makeEssInverse's filter for this sweep (the sweep from its onset), known
// before the filter is built.
std::size_t essInverseLength(const std::vector<double>& sweep);

// Smallest power of two >= the first index where the Hilbert envelope falls below
// thresholdDb (clamped to minLen..maxLen), at most maxLen. sampleRate is unused.
int detectIrLength(const std::vector<double>& ir, double sampleRate, int minLen, int maxLen,
                   double thresholdDb);

// First index whose magnitude exceeds threshold (0 when none).
int signalOnset(const std::vector<double>& x, double threshold = 0.001);

// Length minus the trailing samples of magnitude <= threshold; the full length when
// no sample exceeds it.
int activeEnd(const std::vector<double>& x, double threshold = 0.001);

// Instantaneous-frequency line fit of sweep[begin, end): analytic signal, unwrapped
// phase, frequency differences, ln f against t = i / sampleRate for the points
// 5 %..95 % of the way through with f > 0. The sweep should be peak-normalised.
SweepFrequencyFit fitSweepFrequency(const std::vector<double>& sweep, int begin, int end,
                                    double sampleRate);

}  // namespace dsp
