#include "dsp/Cores.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/Sweep.h"

namespace dsp {
namespace {

using Progress = std::function<void(const std::string&)>;

constexpr int kCandidateLength = 4096;  // fixed extraction window of the search
constexpr int kLowpassAdvance = 1024;   // (2049 taps - 1) / 2: the low-pass's centring

void report(const Progress& progress, const std::string& line) {
    if (progress) progress(line);
}

std::string fixed1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

std::vector<double> normalised(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::abs(v));
    std::vector<double> y(x);
    const double scale = 1.0 / (peak + 1e-12);
    for (double& v : y) v *= scale;
    return y;
}

int peakIndex(const std::vector<double>& x) {
    int best = 0;
    double bestMag = -1.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > bestMag) {
            bestMag = std::abs(x[i]);
            best = static_cast<int>(i);
        }
    return best;
}

std::size_t nextPow2(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p *= 2;
    return p;
}

// Faded candidate scaled to the search level (the reconstruction is peak-normalised
// afterwards, so the level only matters through the tiny guard constants).
std::vector<double> prepareCandidate(std::vector<double> x, double sampleRate, int fadeInSmp,
                                     double fadeOutMs, double levelDb) {
    x = applyFadesImpl(std::move(x), fadeInSmp, sampleRate, fadeOutMs);
    double a = 0.0;
    for (double v : x) a = std::max(a, std::abs(v));
    if (a > 1e-12) {
        const double g = std::pow(10.0, levelDb / 20.0) / a;
        for (double& v : x) v *= g;
    }
    return x;
}

double errorDbFromSum(double sum, std::size_t count) {
    const double mean = count ? sum / static_cast<double>(count) : 0.0;
    return 20.0 * std::log10(std::sqrt(mean) + 1e-12);
}

// Everything one search needs that does not depend on the candidate. The plain form
// rebuilds the whole response with two transforms of D points per candidate; the fast
// form convolves the 4096-sample candidate with the sweep block by block (overlap-save
// against block spectra made once) and accumulates sum y^2, sum y*r and the running
// peak, from which the error of the peak-normalised reconstruction follows exactly.
class MarginEvaluator {
public:
    MarginEvaluator(const std::vector<double>& sweep, const std::vector<double>& response,
                    MarginEvaluation mode)
        : sweep_(sweep), response_(response), mode_(mode) {
        D_ = static_cast<int>(nextPow2(sweep.size() + kCandidateLength - 1));
        for (double r : response) sumRR_ += r * r;
        if (mode == MarginEvaluation::Fast) buildBlocks();
    }

    double error(const std::vector<double>& x) const {
        if (mode_ == MarginEvaluation::Fast && x.size() <= static_cast<std::size_t>(kCandidateLength))
            return fastError(x);
        return plainError(x);
    }

private:
    void buildBlocks() {
        // 16384-point blocks: 12289 new output samples each; measured to beat 8192 and
        // 32768 on these machines for 1-60 s sweeps.
        N2_ = 16384;
        H_ = N2_ - kCandidateLength + 1;
        const long long linearLen = static_cast<long long>(sweep_.size()) + kCandidateLength - 1;
        outLen_ = static_cast<int>(std::min<long long>(linearLen, static_cast<long long>(response_.size())));
        const int blocks = outLen_ > 0 ? (outLen_ + H_ - 1) / H_ : 0;
        blockSpectra_.reserve(static_cast<std::size_t>(blocks));
        std::vector<double> seg(static_cast<std::size_t>(N2_));
        for (int k = 0; k < blocks; ++k) {
            const long long start = static_cast<long long>(k) * H_ - (kCandidateLength - 1);
            for (int j = 0; j < N2_; ++j) {
                const long long idx = start + j;
                seg[static_cast<std::size_t>(j)] =
                    idx >= 0 && idx < static_cast<long long>(sweep_.size()) ? sweep_[static_cast<std::size_t>(idx)] : 0.0;
            }
            blockSpectra_.push_back(rfft(seg, N2_));
        }
    }

    double fastError(const std::vector<double>& x) const {
        if (response_.empty()) return errorDbFromSum(0.0, 0);
        const Spectrum X = rfft(x, N2_);
        Spectrum prod(X.size());
        double syy = 0.0, syr = 0.0, peak = 0.0;
        for (std::size_t k = 0; k < blockSpectra_.size(); ++k) {
            const Spectrum& S = blockSpectra_[k];
            for (std::size_t b = 0; b < X.size(); ++b) prod[b] = X[b] * S[b];
            const std::vector<double> y = irfft(prod, N2_);
            const long long base = static_cast<long long>(k) * H_ - (kCandidateLength - 1);
            const int jEnd = static_cast<int>(std::min<long long>(N2_, outLen_ - base));
            for (int j = kCandidateLength - 1; j < jEnd; ++j) {
                const double v = y[static_cast<std::size_t>(j)];
                syy += v * v;
                syr += v * response_[static_cast<std::size_t>(base + j)];
                peak = std::max(peak, std::abs(v));
            }
        }
        const double g = peak + 1e-12;
        const double sum = std::max(0.0, syy / (g * g) - 2.0 * syr / g + sumRR_);
        return errorDbFromSum(sum, response_.size());
    }

    double plainError(const std::vector<double>& x) const {
        std::call_once(plainOnce_, [this] { sweepSpectrum_ = rfft(sweep_, D_); });
        Spectrum X = rfft(x, D_);
        for (std::size_t b = 0; b < X.size(); ++b) X[b] *= sweepSpectrum_[b];
        std::vector<double> y = irfft(X, D_);
        y.resize(response_.size(), 0.0);
        if (y.empty()) return errorDbFromSum(0.0, response_.size());
        double peak = 0.0;
        for (double v : y) peak = std::max(peak, std::abs(v));
        const double scale = 1.0 / (peak + 1e-12);
        double sum = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double d = y[i] * scale - response_[i];
            sum += d * d;
        }
        return errorDbFromSum(sum, response_.size());
    }

    const std::vector<double>& sweep_;
    const std::vector<double>& response_;
    MarginEvaluation mode_;
    int D_ = 0;
    double sumRR_ = 0.0;
    int N2_ = 0, H_ = 0, outLen_ = 0;
    std::vector<Spectrum> blockSpectra_;
    mutable std::once_flag plainOnce_;
    mutable Spectrum sweepSpectrum_;
};

// Errors of the given margins, in order. Candidates are extracted on the caller's
// thread; the fast form evaluates them on all cores.
std::vector<double> evaluateMargins(const MarginEvaluator& eval, const MarginExtractor& extract,
                                    const std::vector<int>& margins, double sampleRate,
                                    int fadeInSmp, double fadeOutMs, double levelDb,
                                    MarginEvaluation mode) {
    std::vector<std::vector<double>> candidates;
    candidates.reserve(margins.size());
    for (int m : margins) candidates.push_back(extract(m));
    std::vector<double> errors(margins.size());
    auto evaluateOne = [&](std::size_t i) {
        errors[i] = eval.error(prepareCandidate(std::move(candidates[i]), sampleRate, fadeInSmp,
                                                fadeOutMs, levelDb));
    };

    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = mode == MarginEvaluation::Fast
                                 ? static_cast<unsigned>(std::min<std::size_t>(hw, margins.size()))
                                 : 1u;
    if (workers <= 1) {
        for (std::size_t i = 0; i < margins.size(); ++i) evaluateOne(i);
        return errors;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < margins.size();) evaluateOne(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            next = margins.size();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return errors;
}

MarginSearchResult runSearch(const MarginEvaluator& eval, const MarginExtractor& extract,
                             double sampleRate, int fadeInSmp, double fadeOutMs, double levelDb,
                             int lo, int hi, const Progress& progress, bool widened,
                             MarginEvaluation mode) {
    int best = lo;
    double bestErr = std::numeric_limits<double>::infinity();
    auto pass = [&](const std::vector<int>& margins) {
        const std::vector<double> errors =
            evaluateMargins(eval, extract, margins, sampleRate, fadeInSmp, fadeOutMs, levelDb, mode);
        for (std::size_t i = 0; i < margins.size(); ++i)
            if (errors[i] < bestErr) {
                bestErr = errors[i];
                best = margins[i];
            }
    };
    if (lo < hi) {
        std::vector<int> coarse;
        for (int m = lo; m < hi; m += 4) coarse.push_back(m);
        pass(coarse);
        std::vector<int> fine;
        for (int m = std::max(best - 4, lo); m < std::min(best + 5, hi); ++m) fine.push_back(m);
        pass(fine);
    }

    const bool nearEdge = (best - lo < 8) || (hi - best < 8);
    if (nearEdge && !widened) {
        report(progress, "Best margin (" + std::to_string(best) +
                             "smp) is near the edge of the searched range [" + std::to_string(lo) +
                             "," + std::to_string(hi) +
                             ") -- widening search to make sure nothing better lies further out...");
        return runSearch(eval, extract, sampleRate, fadeInSmp, fadeOutMs, levelDb,
                         lo <= 1000 ? 0 : lo - 1000, hi + 1000, progress, true, mode);
    }
    std::string line = "Auto-tuned extraction point: " + std::to_string(best) +
                       "smp before peak, reconv error " + fixed1(bestErr) + "dB";
    if (nearEdge) line += "  [WARNING: still near search boundary after widening -- verify manually]";
    report(progress, line);
    return {best, bestErr};
}

// Candidate-sized copy of x from `start`, zero-padded.
std::vector<double> window4096(const std::vector<double>& x, long long start) {
    std::vector<double> out(kCandidateLength, 0.0);
    for (int i = 0; i < kCandidateLength; ++i) {
        const long long idx = start + i;
        if (idx >= static_cast<long long>(x.size())) break;
        out[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(idx)];
    }
    return out;
}

// x rotated circularly so that index `from` lands on index `to`.
std::vector<double> rotated(const std::vector<double>& x, int from, int to) {
    const long long n = static_cast<long long>(x.size());
    std::vector<double> out(x.size());
    if (n == 0) return out;
    const long long shift = ((static_cast<long long>(to) - from) % n + n) % n;
    for (long long i = 0; i < n; ++i) out[static_cast<std::size_t>((i + shift) % n)] = x[static_cast<std::size_t>(i)];
    return out;
}

// The 22 kHz low-pass applied circularly over the signal's own length, with the
// low-pass's usual 1024-sample advance: the linear core's raw IR is circular with its
// main part at the first samples, which the plain (linear, advanced) filtering drops.
std::vector<double> circularLowpass(const std::vector<double>& raw, double sampleRate) {
    const std::size_t n = raw.size();
    if (n == 0) return {};
    // Padding 1024 zeros on each side turns the centred output of the low-pass into the
    // complete linear convolution raw * kernel (n + 2048 samples).
    std::vector<double> padded(n + 2 * kLowpassAdvance, 0.0);
    std::copy(raw.begin(), raw.end(), padded.begin() + kLowpassAdvance);
    const std::vector<double> linear = applyMinLpfImpl(padded, sampleRate);
    std::vector<double> circular(n, 0.0);
    for (std::size_t j = 0; j < linear.size(); ++j) circular[j % n] += linear[j];
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = circular[(k + kLowpassAdvance) % n];
    return out;
}

}  // namespace

MarginSearchResult searchMargin(const MarginExtractor& extract, double sampleRate,
                                const std::vector<double>& sweep,
                                const std::vector<double>& response, int fadeInSmp,
                                double fadeOutMs, double levelDb, int lo, int hi,
                                const Progress& progress, bool widened,
                                MarginEvaluation evaluation) {
    const MarginEvaluator eval(sweep, response, evaluation);
    return runSearch(eval, extract, sampleRate, fadeInSmp, fadeOutMs, levelDb, lo, hi, progress,
                     widened, evaluation);
}

int findBestMargin(const MarginExtractor& extract, double sampleRate,
                   const std::vector<double>& sweep, const std::vector<double>& response,
                   int fadeInSmp, double fadeOutMs, double levelDb, int lo, int hi,
                   const Progress& progress, bool widened) {
    return searchMargin(extract, sampleRate, sweep, response, fadeInSmp, fadeOutMs, levelDb, lo,
                        hi, progress, widened, MarginEvaluation::Fast)
        .margin;
}

CoreResult deconvolveEss(const std::vector<double>& sweep, const std::vector<double>& response,
                         double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                         const Progress& progress, double levelDb) {
    report(progress, "Building ESS inverse filter...");
    const int d = signalOnset(response);
    const EssInverse inv = makeEssInverse(sweep, sampleRate);
    report(progress, "Inverse filter: " + std::to_string(inv.inverse.size()) + "smp, sweep range " +
                         fixed1(inv.f1) + "Hz-" + fixed1(inv.f2) + "Hz");

    report(progress, "Convolving (FFT)...");
    std::vector<double> raw = normalised(fftConvolve(response, inv.inverse, ConvMode::Full));
    raw = applyMinLpfImpl(raw, sampleRate);

    const int P = peakIndex(raw);
    CoreResult out;
    out.delaySamples = d - inv.startIndex;
    report(progress, "IR peak at " + std::to_string(P) + "smp, delay=" +
                         std::to_string(out.delaySamples) + "smp");

    const std::vector<double> sweepN = normalised(sweep), responseN = normalised(response);
    out.margin = findBestMargin(
        [&](int m) { return window4096(raw, std::max(P - m, 0)); }, sampleRate, sweepN, responseN,
        fadeInSmp, fadeOutMs, levelDb, 0, 600, progress, false);

    const int start = std::max(P - out.margin, 0);
    if (irLength == 0) {
        const std::vector<double> tail(raw.begin() + std::min<std::size_t>(start, raw.size()), raw.end());
        irLength = detectIrLength(tail, sampleRate, 4096, 32768, -60.0);
        report(progress, "Auto IR length: " + std::to_string(irLength));
    }
    std::vector<double> ir(static_cast<std::size_t>(std::max(irLength, 0)), 0.0);
    for (std::size_t i = 0; i < ir.size() && start + i < raw.size(); ++i) ir[i] = raw[start + i];
    out.ir = applyFadesImpl(std::move(ir), fadeInSmp, sampleRate, fadeOutMs);
    out.sweepStartHz = inv.f1;
    out.sweepEndHz = inv.f2;
    return out;
}

CoreResult deconvolveLegacy(const std::vector<double>& sweep, const std::vector<double>& response,
                            double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                            const Progress& progress, double levelDb) {
    const int c = signalOnset(sweep), d = signalOnset(response);
    CoreResult out;
    out.delaySamples = d - c;
    report(progress, "Latency: " + std::to_string(out.delaySamples) + "smp (" +
                         fixed1(out.delaySamples / sampleRate * 1000.0) + "ms)");

    const std::size_t F = std::min(sweep.size() - std::min<std::size_t>(c, sweep.size()),
                                   response.size() - std::min<std::size_t>(d, response.size()));
    const std::vector<double> s(sweep.begin() + c, sweep.begin() + c + static_cast<long>(F));
    const std::vector<double> r(response.begin() + d, response.begin() + d + static_cast<long>(F));

    report(progress, "Deconvolving (FFT)...");
    const int N = static_cast<int>(nextPow2(std::max<std::size_t>(2 * F, 1)));
    const Spectrum S = rfft(s, N), R = rfft(r, N);
    const std::vector<double> freqs = rfftFreq(N, 1.0 / sampleRate);
    double maxP = 0.0;
    for (const auto& v : S) maxP = std::max(maxP, std::norm(v));

    std::vector<double> W(S.size(), 1.0);
    std::size_t M = 0;
    while (M < freqs.size() && freqs[M] < 50.0) ++M;
    for (std::size_t k = 0; k < M; ++k) W[k] = M == 1 ? 0.01 : 0.01 + 0.99 * k / (M - 1.0);
    // Above the sweep's top the recording holds only noise; without this weight the
    // division amplifies it without limit and the IR carries a band of noise there.
    const double top = measureSweepRange(normalised(sweep), sampleRate).second;
    for (std::size_t k = 0; k < W.size(); ++k)
        if (freqs[k] > top) W[k] = 1e-6;

    const double eps = 1e-12 * maxP;
    Spectrum X(S.size());
    for (std::size_t k = 0; k < S.size(); ++k)
        X[k] = std::conj(S[k]) * R[k] / (std::norm(S[k]) + eps / (W[k] + 1e-12));
    const std::vector<double> raw = circularLowpass(irfft(X, N), sampleRate);
    const int P = peakIndex(raw);

    const std::vector<double> sweepN = normalised(sweep), responseN = normalised(response);
    out.margin = findBestMargin(
        [&](int m) {
            std::vector<double> cand(kCandidateLength, 0.0);
            const long long n = N;
            const int take = std::min(N, kCandidateLength);
            for (int j = 0; j < take; ++j)
                cand[static_cast<std::size_t>(j)] =
                    raw[static_cast<std::size_t>(((static_cast<long long>(j) - m + P) % n + n) % n)];
            return cand;
        },
        sampleRate, sweepN, responseN, fadeInSmp, fadeOutMs, levelDb, 0, 600, progress, false);

    const std::vector<double> rot = rotated(raw, P, out.margin);
    if (irLength == 0) {
        irLength = detectIrLength(rot, sampleRate, 4096, 32768, -60.0);
        report(progress, "Auto IR length: " + std::to_string(irLength));
    }
    std::vector<double> ir(static_cast<std::size_t>(std::max(irLength, 0)), 0.0);
    for (std::size_t i = 0; i < ir.size() && i < rot.size(); ++i) ir[i] = rot[i];
    out.ir = applyFadesImpl(std::move(ir), fadeInSmp, sampleRate, fadeOutMs);
    return out;
}

CoreResult deconvolveEssCore(const std::vector<double>& sweep, const std::vector<double>& response,
                             double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                             const Progress& progress, double levelDb) {
    return deconvolveEss(sweep, response, sampleRate, irLength, fadeInSmp, fadeOutMs, progress, levelDb);
}

CoreResult deconvolveLegacyCore(const std::vector<double>& sweep,
                                const std::vector<double>& response, double sampleRate,
                                int irLength, int fadeInSmp, double fadeOutMs,
                                const Progress& progress, double levelDb) {
    return deconvolveLegacy(sweep, response, sampleRate, irLength, fadeInSmp, fadeOutMs, progress,
                            levelDb);
}

}  // namespace dsp
