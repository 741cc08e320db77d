#include "dsp/Sweep.h"
#include "dsp/Signal.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <mutex>

#include "dsp/Fft.h"
#include "dsp/Parallel.h"
#include "dsp/Windows.h"

namespace dsp {
namespace {

constexpr double kTwoPi = 6.28318530717958647692;

// Mean of the 10th and 11th smallest of twenty values.
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0.0;
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int signalOnset(const std::vector<double>& x, double threshold) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > threshold) return static_cast<int>(i);
    return 0;
}

int activeEnd(const std::vector<double>& x, double threshold) {
    for (std::size_t i = x.size(); i > 0; --i)
        if (std::abs(x[i - 1]) > threshold) return static_cast<int>(i);
    return static_cast<int>(x.size());
}

namespace {

// Magnitude spectrum of segment s: its mean removed, then the window applied.
std::vector<double> segmentMagnitude(const std::vector<double>& x, const std::vector<double>& w, int hop,
                                     long long s) {
    const int nperseg = static_cast<int>(w.size());
    const std::size_t base = static_cast<std::size_t>(s * hop);
    double mean = 0.0;
    for (int i = 0; i < nperseg; ++i) mean += x[base + static_cast<std::size_t>(i)];
    mean /= nperseg;
    std::vector<double> seg(static_cast<std::size_t>(nperseg));
    for (int i = 0; i < nperseg; ++i)
        seg[static_cast<std::size_t>(i)] = (x[base + static_cast<std::size_t>(i)] - mean) * w[static_cast<std::size_t>(i)];
    const Spectrum spectrum = rfft(seg, nperseg);
    std::vector<double> row(spectrum.size());
    for (std::size_t k = 0; k < spectrum.size(); ++k) row[k] = std::hypot(spectrum[k].real(), spectrum[k].imag());
    return row;
}

long long segmentCount(std::size_t length, int nperseg, int hop) {
    const long long len = static_cast<long long>(length);
    return len < nperseg ? 0 : (len - nperseg) / hop + 1;
}

}  // namespace

SpectrogramResult spectrogramMagnitude(const std::vector<double>& x, double sampleRate,
                                       int nperseg, int noverlap) {
    SpectrogramResult out;
    if (nperseg < 1) return out;
    out.freqs = rfftFreq(nperseg, 1.0 / sampleRate);
    const int hop = nperseg - noverlap;
    if (hop < 1) return out;
    const long long segments = segmentCount(x.size(), nperseg, hop);
    const std::vector<double> w = periodicTukey(nperseg, 0.25);
    // Segments are independent: they are transformed on all cores.
    out.magnitudes.resize(static_cast<std::size_t>(segments));
    forRanges(out.magnitudes.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t s = from; s < to; ++s) out.magnitudes[s] = segmentMagnitude(x, w, hop, static_cast<long long>(s));
    }, 16);
    return out;
}

std::string detectSweepType(const std::vector<double>& sweep, double sampleRate) {
    const std::vector<double> x = normalised(sweep);
    const int rate = static_cast<int>(sampleRate);
    if (rate < 1) return "linear";

    // The sweep's extent: the short blocks within 30 dB of the loudest one. A sweep
    // file's silence (digital or a little noise) before and after carries no frequency
    // track; left in, its segments' peaks land anywhere and enter the line fits.
    const std::size_t block = static_cast<std::size_t>(std::max(64, rate / 200));
    std::vector<double> blockEnergy;
    for (std::size_t b = 0; b < x.size(); b += block) {
        double e = 0.0;
        for (std::size_t i = b; i < std::min(x.size(), b + block); ++i) e += x[i] * x[i];
        blockEnergy.push_back(e);
    }
    const double loudestBlock = blockEnergy.empty() ? 0.0 : *std::max_element(blockEnergy.begin(), blockEnergy.end());
    if (!(loudestBlock > 0.0)) return "linear";
    std::size_t first = 0, last = blockEnergy.size();
    while (first < last && blockEnergy[first] < 1e-3 * loudestBlock) ++first;
    while (last > first && blockEnergy[last - 1] < 1e-3 * loudestBlock) --last;
    const std::size_t begin = first * block, end = std::min(x.size(), last * block);
    const std::vector<double> active(x.begin() + static_cast<std::ptrdiff_t>(begin),
                                     x.begin() + static_cast<std::ptrdiff_t>(end));

    const int extent = static_cast<int>(active.size());
    if (extent / 4 < rate / 10) return "linear";

    // At least eight segments over the sweep, however short, and no longer than 8192
    // samples, so that a segment spans a small part of the sweep at any rate.
    const int nperseg = std::min(extent / 8, 8192);
    const SpectrogramResult sg = spectrogramMagnitude(active, sampleRate, nperseg, 0);
    if (sg.magnitudes.empty()) return "linear";

    // Only segments that hold the sweep count: partial ones at the ends, and any
    // quiet stretch inside, fall more than 20 dB below the loudest segment.
    std::vector<double> segmentEnergy(sg.magnitudes.size(), 0.0);
    for (std::size_t i = 0; i < sg.magnitudes.size(); ++i)
        for (double m : sg.magnitudes[i]) segmentEnergy[i] += m * m;
    const double loudestSegment = *std::max_element(segmentEnergy.begin(), segmentEnergy.end());

    std::vector<double> t, f, lnf;
    for (std::size_t i = 0; i < sg.magnitudes.size(); ++i) {
        if (!(segmentEnergy[i] >= 0.01 * loudestSegment)) continue;
        const std::vector<double>& m = sg.magnitudes[i];
        // The power centroid of the bins within 30 dB of the segment's peak: a fast
        // sweep spreads a segment over a wide band whose peak bin lies anywhere in it,
        // while the centroid sits at the band's middle (a linear sweep) or at a fixed
        // ratio to its geometric middle (an exponential one), so either track stays a line.
        const double peak = *std::max_element(m.begin() + 1, m.end());
        double power = 0.0, moment = 0.0;
        for (std::size_t k = 1; k < m.size(); ++k) {
            if (m[k] < 0.0316 * peak) continue;
            power += m[k] * m[k];
            moment += m[k] * m[k] * sg.freqs[k];
        }
        if (!(power > 0.0)) continue;
        const double fi = moment / power;
        t.push_back(static_cast<double>(i));
        f.push_back(fi);
        lnf.push_back(std::log(fi));
    }
    if (t.size() < 5) return "linear";

    const LineFit linFit = fitLine(t, f);
    const LineFit logFit = fitLine(t, lnf);
    const double varLin = variance(f), varLog = variance(lnf);
    const double rLin = varLin > 1e-12 ? residualSumOfSquares(linFit, t, f) / varLin : 1.0;
    const double rLog = varLog > 1e-12 ? residualSumOfSquares(logFit, t, lnf) / varLog : 1.0;
    return rLin > rLog ? "ess" : "linear";
}

std::pair<double, double> measureSweepRange(const std::vector<double>& sweep, double sampleRate) {
    const std::pair<double, double> defaults{10.0, 22000.0};
    const int a = signalOnset(sweep);
    std::vector<double> y(sweep.begin() + a, sweep.end());

    double peak = 0.0;
    for (double v : y) peak = std::max(peak, std::abs(v));
    const double threshold = 0.01 * peak;
    long long count = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::abs(y[i]) > threshold) {
            ++count;
            last = i;
        }
    if (count < static_cast<long long>(static_cast<int>(sampleRate))) return defaults;

    y.resize(last);
    if (y.size() < 8192) return defaults;
    // Only the first and last few segments of the spectrogram are read: only they are made.
    constexpr int nperseg = 4096, hop = 512;
    const int n = static_cast<int>(segmentCount(y.size(), nperseg, hop));
    if (n < 30) return defaults;
    const std::vector<double> freqs = rfftFreq(nperseg, 1.0 / sampleRate);
    const std::vector<double> w = periodicTukey(nperseg, 0.25);

    auto peakFreq = [&](int s) {
        const std::vector<double> m = segmentMagnitude(y, w, hop, s);
        return freqs[static_cast<std::size_t>(std::max_element(m.begin(), m.end()) - m.begin())];
    };
    std::vector<double> lows, highs;
    for (int s = 5; s <= 24; ++s) lows.push_back(peakFreq(s));
    for (int s = n - 25; s <= n - 6; ++s) highs.push_back(peakFreq(s));
    const double low = medianOf(lows), high = medianOf(highs);
    if (low <= 0.0 || high <= 0.0 || low >= high) return defaults;
    return {low, high};
}

SweepFrequencyFit fitSweepFrequency(const std::vector<double>& sweep, int begin, int end,
                                    double sampleRate) {
    const int len = static_cast<int>(sweep.size());
    begin = std::clamp(begin, 0, len);
    end = std::clamp(end, begin, len);
    const int a = end - begin;

    std::vector<double> t, y;
    if (a >= 2) {
        std::vector<double> phase = analyticPhase(sweep.data() + begin, static_cast<std::size_t>(a));
        unwrapPhase(phase);
        const int m = a - 1;
        const int lo = static_cast<int>(0.05 * m), hi = std::max(lo, static_cast<int>(0.95 * m));
        // Logarithms on all cores; the rising samples are then kept in order.
        std::vector<double> logF(static_cast<std::size_t>(hi - lo));
        forRanges(logF.size(), [&](std::size_t from, std::size_t to) {
            for (std::size_t j = from; j < to; ++j) {
                const std::size_t i = static_cast<std::size_t>(lo) + j;
                const double fi = (phase[i + 1] - phase[i]) * sampleRate / kTwoPi;
                logF[j] = fi > 0.0 ? std::log(fi) : std::nan("");
            }
        });
        std::vector<double>().swap(phase);  // freed before t is made, for t to reuse
        // The rising samples' logarithms move down in place to become y.
        t.reserve(logF.size());
        std::size_t kept = 0;
        for (int i = lo; i < hi; ++i) {
            const double v = logF[static_cast<std::size_t>(i - lo)];
            if (!std::isnan(v)) {
                t.push_back(i / sampleRate);
                logF[kept++] = v;
            }
        }
        logF.resize(kept);
        y = std::move(logF);
    }
    const LineFit fit = fitLine(t, y);
    SweepFrequencyFit out;
    out.slope = fit.slope;
    out.intercept = fit.intercept;
    out.startHz = std::exp(fit.intercept);
    out.endHz = out.startHz * std::exp(fit.slope * a / sampleRate);
    return out;
}

EssInverse makeEssInverse(const std::vector<double>& sweep, double sampleRate,
                          std::optional<double> f1, std::optional<double> f2) {
    const std::vector<double> norm = normalised(sweep);
    EssInverse out;
    out.startIndex = signalOnset(norm);
    const int n = static_cast<int>(norm.size()) - out.startIndex;

    // The envelope runs over the active part only: a sweep file's trailing silence
    // must not stretch it (that tilts every IR), and the frequencies come from the
    // sweep's own instantaneous frequency, which reads the true start and end where
    // the spectrogram medians fall short of both.
    // Frequencies given by the caller keep the envelope over the whole filter.
    int active = activeEnd(norm) - out.startIndex;
    if (active < 1) active = n;
    if (f1 && f2) {
        out.f1 = *f1;
        out.f2 = *f2;
        active = n;
    } else {
        const SweepFrequencyFit fit =
            fitSweepFrequency(norm, out.startIndex, out.startIndex + active, sampleRate);
        out.fit = fit;
        if (std::isfinite(fit.startHz) && std::isfinite(fit.endHz) && fit.startHz > 0.0 &&
            fit.startHz < fit.endHz) {
            out.f1 = fit.startHz;
            out.f2 = fit.endHz;
        } else {
            const std::pair<double, double> range = measureSweepRange(norm, sampleRate);
            out.f1 = range.first;
            out.f2 = range.second;
        }
    }

    out.inverse.resize(static_cast<std::size_t>(std::max(n, 0)));
    const double logRatio = std::log(out.f2 / out.f1);
    double peak = 0.0;
    std::mutex peakMutex;
    forRanges(out.inverse.size(), [&](std::size_t from, std::size_t to) {
        double rangePeak = 0.0;
        for (std::size_t k = from; k < to; ++k) {
            const int i = static_cast<int>(k);
            const double into = std::max(0, i - (n - active));
            const double v = norm[static_cast<std::size_t>(out.startIndex + n - 1 - i)] *
                             std::exp(-(into / active) * logRatio);
            out.inverse[k] = v;
            rangePeak = std::max(rangePeak, std::abs(v));
        }
        std::lock_guard<std::mutex> lock(peakMutex);
        peak = std::max(peak, rangePeak);
    });
    if (peak > 1e-12)
        for (double& v : out.inverse) v /= peak;
    return out;
}

std::size_t essInverseLength(const std::vector<double>& sweep) {
    // signalOnset(normalised(sweep)) without the normalised copy: |v * scale| is |v| * scale.
    const double scale = 1.0 / (peakMagnitude(sweep) + 1e-12);
    for (std::size_t i = 0; i < sweep.size(); ++i)
        if (std::abs(sweep[i]) * scale > 0.001) return sweep.size() - i;
    return sweep.size();
}

int detectIrLength(const std::vector<double>& ir, double sampleRate, int minLen, int maxLen,
                   double thresholdDb) {
    int b = 0;
    if (!ir.empty()) {
        const std::vector<double> e = hilbertEnvelope(ir);
        double emax = 0.0;
        for (double v : e) emax = std::max(emax, v);
        for (std::size_t k = 0; k < e.size(); ++k) {
            const double level = 20.0 * std::log10(e[k] / (emax + 1e-12) + 1e-12);
            if (level < thresholdDb) {
                b = static_cast<int>(k);
                break;
            }
        }
    }
    int d = std::max(b, minLen);
    d = std::min(d, maxLen);
    long long p = 1;
    while (p < d) p *= 2;
    return static_cast<int>(std::min<long long>(p, maxLen));
}

}  // namespace dsp
