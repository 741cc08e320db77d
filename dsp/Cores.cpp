#include "dsp/Cores.h"
#include "dsp/Signal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "dsp/Decay.h"
#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/Parallel.h"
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

// Runs fn(0..count-1) on all cores (or on at most maxWorkers threads, the caller's
// included); the first exception is rethrown here.
template <typename Fn>
void parallelFor(std::size_t count, Fn fn, unsigned maxWorkers = 0) {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    if (maxWorkers > 0) hw = std::min(hw, maxWorkers);
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(hw, count));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) fn(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Everything one search needs that does not depend on the candidate.
//
// Plain: rebuild the response from the candidate with two transforms of D points and
// sum the squared difference to the recording (the reference definition).
//
// Fast: the error of the peak-normalised rebuild y = x * sweep (cut to the response's
// length) follows exactly from three numbers: sum y^2, sum y*r and max|y|.
//  - sum y^2 = sum over lags of autocorr(x) * autocorr(sweep); the sweep's
//    autocorrelation at lags 0..4095 is made once per search.
//  - sum y*r = dot(x, c) with c[j] = sum_n r[n] sweep[n-j], made once per search.
//  - max|y| needs y itself, computed by overlap-save in 16384-point blocks against the
//    sweep's block spectra (made once). Blocks are visited in order of an upper bound
//    taken from a reference candidate (a fully rebuilt one at most 300 margins away):
//    y[n] = yRef[n-d] + (delta * sweep)[n] with delta = x - xRef shifted by d (the
//    difference of their margins), so
//    |y[n]| <= |yRef[n-d]| + |delta|_1 * max|sweep|. A block whose bound lies below the
//    peak found so far cannot hold the peak and is skipped; the result is the same
//    maximum as visiting every block. Neighbouring candidates are nearly shifted copies
//    of each other, so only the few blocks near the loudest part are ever computed.
class MarginEvaluator {
public:
    // oneThread: built beside other work, so it keeps to the thread it was given.
    // The sweep's share is made here; the response's in setResponse, which must be
    // called before any candidate is evaluated (the response the search compares with
    // is known only once the IR's first arrival has been found).
    MarginEvaluator(const std::vector<double>& sweep, MarginEvaluation mode, bool oneThread = false)
        : sweep_(sweep), mode_(mode) {
        D_ = static_cast<int>(nextPow2(sweep.size() + kCandidateLength - 1));
        if (mode == MarginEvaluation::Fast) buildSweepBlocks(oneThread ? 1u : 0u);
    }
    MarginEvaluator(const std::vector<double>& sweep, const std::vector<double>& response,
                    MarginEvaluation mode, bool oneThread = false)
        : MarginEvaluator(sweep, mode, oneThread) {
        setResponse(response, oneThread ? 1u : 0u);
    }

    // `response` must outlive the evaluator's use.
    void setResponse(const std::vector<double>& response, unsigned maxWorkers = 0) {
        response_ = &response;
        sumRR_ = 0.0;
        for (double r : response) sumRR_ += r * r;
        if (mode_ == MarginEvaluation::Fast) buildResponseCorrelation(maxWorkers);
    }

    bool fastFor(const std::vector<double>& x) const {
        return mode_ == MarginEvaluation::Fast && x.size() <= static_cast<std::size_t>(kCandidateLength);
    }

    // A fully rebuilt candidate: bounds the rebuilds of candidates near its margin.
    struct Reference {
        std::vector<double> x;         // the candidate, padded to K
        std::vector<double> chunkMax;  // max |x * sweep| per kChunk output samples
    };

    double plain(const std::vector<double>& x) const { return plainError(x); }

    // Error of a candidate that is to serve as a reference; fills `ref`.
    double fastReference(const std::vector<double>& x, Reference& ref) const {
        return fastError(x, nullptr, 0, &ref);
    }
    // Error of a candidate whose margin lies `d` above that of `ref`.
    double fastBounded(const std::vector<double>& x, const Reference& ref, int d) const {
        return fastError(x, &ref, d, nullptr);
    }

private:
    static constexpr int kN2 = 16384;  // block transform size: H = 12289 new outputs per block
    static constexpr std::size_t kChunk = 128;

    static std::vector<double> padded(const std::vector<double>& x) {
        std::vector<double> p(x);
        p.resize(kCandidateLength, 0.0);
        return p;
    }

    void buildSweepBlocks(unsigned maxWorkers) {
        N2_ = kN2;
        H_ = N2_ - kCandidateLength + 1;
        const long long sweepLen = static_cast<long long>(sweep_.size());
        linearLen_ = sweepLen + kCandidateLength - 1;
        allBlocks_ = static_cast<int>((linearLen_ + H_ - 1) / H_);
        for (double v : sweep_) sweepMax_ = std::max(sweepMax_, std::abs(v));

        // Block k's sweep segment starts K-1 samples before its first output sample.
        // The blocks are transformed on all cores; their products are summed afterwards in
        // block order, as one pass over the blocks would. On one thread the blocks come in
        // that order, and each product is added as soon as it is made instead of kept.
        const std::size_t bins = static_cast<std::size_t>(N2_ / 2 + 1);
        const bool inOrder = maxWorkers == 1;
        Spectrum autoSum(bins);
        blockSpectra_.resize(static_cast<std::size_t>(allBlocks_));
        std::vector<Spectrum> autoParts(inOrder ? 0 : static_cast<std::size_t>(allBlocks_));
        parallelFor(blockSpectra_.size(), [&](std::size_t kk) {
            const int k = static_cast<int>(kk);
            std::vector<double> seg(static_cast<std::size_t>(N2_));
            const long long base = static_cast<long long>(k) * H_;
            const long long start = base - (kCandidateLength - 1);
            for (int j = 0; j < N2_; ++j) {
                const long long idx = start + j;
                seg[static_cast<std::size_t>(j)] = idx >= 0 && idx < sweepLen ? sweep_[static_cast<std::size_t>(idx)] : 0.0;
            }
            blockSpectra_[kk] = rfft(seg, N2_);
            // Sweep autocorrelation sum_n s[n] s[n-t], t = 0..K-1, block by block.
            if (base < sweepLen) {
                Spectrum c = correlateBlock(sweep_, sweepLen, base, blockSpectra_[kk]);
                if (inOrder) addSpectrum(autoSum, c);
                else autoParts[kk] = std::move(c);
            }
        }, maxWorkers);
        for (const Spectrum& part : autoParts)
            if (!part.empty()) addSpectrum(autoSum, part);
        sweepAuto_ = firstLags(irfft(autoSum, N2_));
    }

    // c[j] = sum_n r[n] sweep[n-j], j = 0..K-1, from the sweep's block spectra.
    void buildResponseCorrelation(unsigned maxWorkers) {
        const std::vector<double>& response = *response_;
        outLen_ = std::min<long long>(linearLen_, static_cast<long long>(response.size()));
        outBlocks_ = static_cast<int>((outLen_ + H_ - 1) / H_);
        const std::size_t bins = static_cast<std::size_t>(N2_ / 2 + 1);
        const bool inOrder = maxWorkers == 1;
        Spectrum crossSum(bins);
        std::vector<Spectrum> crossParts(inOrder ? 0 : static_cast<std::size_t>(outBlocks_));
        parallelFor(static_cast<std::size_t>(outBlocks_), [&](std::size_t kk) {
            const long long base = static_cast<long long>(kk) * H_;
            Spectrum c = correlateBlock(response, outLen_, base, blockSpectra_[kk]);
            if (inOrder) addSpectrum(crossSum, c);
            else crossParts[kk] = std::move(c);
        }, maxWorkers);
        for (const Spectrum& part : crossParts) addSpectrum(crossSum, part);
        corr_ = firstLags(irfft(crossSum, N2_));
    }

    static void addSpectrum(Spectrum& sum, const Spectrum& part) {
        for (std::size_t b = 0; b < sum.size(); ++b) sum[b] += part[b];
    }

    // conj(spectrum of x[base .. base+H-1], cut at `len`) times a sweep block spectrum:
    // the block's share of the correlation (no wrap: H + K - 1 = N2).
    Spectrum correlateBlock(const std::vector<double>& x, long long len, long long base,
                            const Spectrum& T) const {
        std::vector<double> part(static_cast<std::size_t>(H_));
        for (int i = 0; i < H_; ++i) {
            const long long n = base + i;
            part[static_cast<std::size_t>(i)] = n < len ? x[static_cast<std::size_t>(n)] : 0.0;
        }
        const Spectrum B = rfft(part, N2_);
        Spectrum c(B.size());
        for (std::size_t b = 0; b < c.size(); ++b) c[b] = std::conj(B[b]) * T[b];
        return c;
    }

    static std::vector<double> firstLags(const std::vector<double>& circular) {
        std::vector<double> out(kCandidateLength);
        for (int j = 0; j < kCandidateLength; ++j)
            out[static_cast<std::size_t>(j)] = circular[static_cast<std::size_t>(kCandidateLength - 1 - j)];
        return out;
    }

    // Output samples k*H .. k*H + H - 1 of x * sweep (fewer at the end).
    void blockValues(const Spectrum& X, int k, std::vector<double>& out) const {
        const Spectrum& S = blockSpectra_[static_cast<std::size_t>(k)];
        Spectrum prod(X.size());
        for (std::size_t b = 0; b < X.size(); ++b) prod[b] = X[b] * S[b];
        const std::vector<double> y = irfft(prod, N2_);
        out.assign(y.begin() + (kCandidateLength - 1), y.end());
    }

    double refRangeMax(const Reference& ref, long long from, long long to) const {  // over [from, to)
        from = std::max<long long>(from, 0);
        to = std::min<long long>(to, linearLen_);
        if (from >= to) return 0.0;
        double m = 0.0;
        for (std::size_t c = static_cast<std::size_t>(from) / kChunk; c <= static_cast<std::size_t>(to - 1) / kChunk; ++c)
            m = std::max(m, ref.chunkMax[c]);
        return m;
    }

    double fastError(const std::vector<double>& candidate, const Reference* ref, int d,
                     Reference* fill) const {
        if (response_->empty()) return errorDbFromSum(0.0, 0);
        const std::vector<double> x = padded(candidate);
        const Spectrum X = rfft(x, N2_);

        Spectrum power(X.size());
        for (std::size_t b = 0; b < X.size(); ++b) power[b] = std::norm(X[b]);
        const std::vector<double> xAuto = irfft(power, N2_);
        double syy = xAuto[0] * sweepAuto_[0];
        for (int t = 1; t < kCandidateLength; ++t)
            syy += 2.0 * xAuto[static_cast<std::size_t>(t)] * sweepAuto_[static_cast<std::size_t>(t)];
        double syr = 0.0;
        for (int j = 0; j < kCandidateLength; ++j) syr += x[static_cast<std::size_t>(j)] * corr_[static_cast<std::size_t>(j)];

        double peak = 0.0;
        std::vector<char> done(static_cast<std::size_t>(allBlocks_), 0);
        std::vector<double> block;
        // The rebuild is cut to the response: take off what lies beyond its end.
        if (outLen_ < linearLen_) {
            for (int k = static_cast<int>(outLen_ / H_); k < allBlocks_; ++k) {
                blockValues(X, k, block);
                const long long base = static_cast<long long>(k) * H_;
                for (std::size_t j = 0; j < block.size(); ++j) {
                    const long long n = base + static_cast<long long>(j);
                    if (n >= linearLen_) break;
                    if (n < outLen_) peak = std::max(peak, std::abs(block[j]));
                    else syy -= block[j] * block[j];
                }
                done[static_cast<std::size_t>(k)] = 1;
            }
            syy = std::max(syy, 0.0);
        }

        if (fill) {
            // Every block, remembering the per-chunk maxima for later bounds. The blocks
            // are rebuilt on all cores; maxima do not depend on the order of merging.
            fill->x = x;
            fill->chunkMax.assign(static_cast<std::size_t>((linearLen_ + kChunk - 1) / kChunk), 0.0);
            std::vector<std::vector<double>> blocks(static_cast<std::size_t>(allBlocks_));
            parallelFor(blocks.size(), [&](std::size_t k) { blockValues(X, static_cast<int>(k), blocks[k]); });
            for (int k = 0; k < allBlocks_; ++k) {
                const long long base = static_cast<long long>(k) * H_;
                const std::vector<double>& values = blocks[static_cast<std::size_t>(k)];
                for (std::size_t j = 0; j < values.size(); ++j) {
                    const long long n = base + static_cast<long long>(j);
                    if (n >= linearLen_) break;
                    const double v = std::abs(values[j]);
                    double& cm = fill->chunkMax[static_cast<std::size_t>(n) / kChunk];
                    cm = std::max(cm, v);
                    if (n < outLen_) peak = std::max(peak, v);
                }
            }
        } else {
            double deltaL1 = 0.0, refMax = 0.0;
            for (int j = std::min(0, d); j < std::max(kCandidateLength, kCandidateLength + d); ++j) {
                const double a = j >= 0 && j < kCandidateLength ? x[static_cast<std::size_t>(j)] : 0.0;
                const int r = j - d;
                const double b = r >= 0 && r < kCandidateLength ? ref->x[static_cast<std::size_t>(r)] : 0.0;
                deltaL1 += std::abs(a - b);
            }
            for (double v : ref->chunkMax) refMax = std::max(refMax, v);
            // Rounding of the transforms is far below the relative 1e-9 allowed here.
            const double slack = deltaL1 * sweepMax_ * (1.0 + 1e-9) + 1e-9 * (refMax + deltaL1);

            std::vector<std::pair<double, int>> order;
            for (int k = 0; k < outBlocks_; ++k) {
                if (done[static_cast<std::size_t>(k)]) continue;
                const long long base = static_cast<long long>(k) * H_;
                const long long end = std::min<long long>(base + H_, outLen_);
                order.emplace_back(refRangeMax(*ref, base - d, end - d) + slack, k);
            }
            std::sort(order.begin(), order.end(), [](const auto& p, const auto& q) { return p.first > q.first; });
            for (const auto& [bound, k] : order) {
                if (bound <= peak) break;  // this block cannot raise the peak, nor can any later one
                blockValues(X, k, block);
                const long long base = static_cast<long long>(k) * H_;
                const std::size_t count = static_cast<std::size_t>(std::min<long long>(H_, outLen_ - base));
                for (std::size_t j = 0; j < count && j < block.size(); ++j) peak = std::max(peak, std::abs(block[j]));
            }
        }

        const double g = peak + 1e-12;
        const double sum = std::max(0.0, syy / (g * g) - 2.0 * syr / g + sumRR_);
        return errorDbFromSum(sum, response_->size());
    }

    double plainError(const std::vector<double>& x) const {
        std::call_once(plainOnce_, [this] { sweepSpectrum_ = rfft(sweep_, D_); });
        Spectrum X = rfft(x, D_);
        for (std::size_t b = 0; b < X.size(); ++b) X[b] *= sweepSpectrum_[b];
        std::vector<double> y = irfft(X, D_);
        y.resize(response_->size(), 0.0);
        if (y.empty()) return errorDbFromSum(0.0, response_->size());
        double peak = 0.0;
        for (double v : y) peak = std::max(peak, std::abs(v));
        const double scale = 1.0 / (peak + 1e-12);
        double sum = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double d = y[i] * scale - (*response_)[i];
            sum += d * d;
        }
        return errorDbFromSum(sum, response_->size());
    }

    const std::vector<double>& sweep_;
    const std::vector<double>* response_ = nullptr;
    MarginEvaluation mode_;
    int D_ = 0;
    double sumRR_ = 0.0;
    // Fast form.
    int N2_ = 0, H_ = 0, allBlocks_ = 0, outBlocks_ = 0;
    long long linearLen_ = 0, outLen_ = 0;
    double sweepMax_ = 0.0;
    std::vector<Spectrum> blockSpectra_;
    std::vector<double> corr_, sweepAuto_;
    // Plain form.
    mutable std::once_flag plainOnce_;
    mutable Spectrum sweepSpectrum_;
};

// Largest distance between a candidate's margin and its reference's. Candidates are
// windows of one signal, so even far apart ones are mostly shifted copies whose
// difference stays small against the rebuild's peak: one reference covers the whole
// usual range of 600 margins and the bounds still skip nearly every block.
constexpr int kReferenceReach = 300;

// Errors of the given margins (ascending), in order. Candidates are extracted on the
// caller's thread. The fast form rebuilds one reference candidate in full per 600
// margins (kept across passes; its blocks on all cores) and bounds the others by their
// nearest reference.
std::vector<double> evaluateMargins(const MarginEvaluator& eval,
                                    std::map<int, MarginEvaluator::Reference>& refs,
                                    const MarginExtractor& extract, const std::vector<int>& margins,
                                    double sampleRate, int fadeInSmp, double fadeOutMs,
                                    double levelDb, MarginEvaluation mode) {
    std::vector<std::vector<double>> candidates;
    candidates.reserve(margins.size());
    for (int m : margins) candidates.push_back(extract(m));
    std::vector<double> errors(margins.size());

    if (mode == MarginEvaluation::Plain) {
        for (std::size_t i = 0; i < margins.size(); ++i)
            errors[i] = eval.plain(prepareCandidate(std::move(candidates[i]), sampleRate, fadeInSmp, fadeOutMs, levelDb));
        return errors;
    }

    parallelFor(candidates.size(), [&](std::size_t i) {
        candidates[i] = prepareCandidate(std::move(candidates[i]), sampleRate, fadeInSmp, fadeOutMs, levelDb);
    });

    auto nearestRef = [&](int m) {
        auto best = refs.end();
        for (auto it = refs.begin(); it != refs.end(); ++it)
            if (best == refs.end() || std::abs(it->first - m) < std::abs(best->first - m)) best = it;
        return best;
    };
    // Choose new references so that every candidate has one within reach; the map's
    // nodes are created here, on this thread, and filled by the workers below.
    std::vector<std::size_t> refIdx, otherIdx;
    std::vector<char> isRef(margins.size(), 0);
    for (std::size_t i = 0; i < margins.size(); ++i) {
        if (!eval.fastFor(candidates[i])) continue;
        const auto it = nearestRef(margins[i]);
        if (it != refs.end() && std::abs(it->first - margins[i]) <= kReferenceReach) continue;
        std::size_t pick = i;
        while (pick + 1 < margins.size() && margins[pick + 1] <= margins[i] + kReferenceReach) ++pick;
        if (refs.count(margins[pick])) pick = i;
        refs[margins[pick]];
        refIdx.push_back(pick);
        isRef[pick] = 1;
    }
    for (std::size_t i = 0; i < margins.size(); ++i)
        if (!isRef[i]) otherIdx.push_back(i);

    for (const std::size_t i : refIdx) errors[i] = eval.fastReference(candidates[i], refs.at(margins[i]));
    parallelFor(otherIdx.size(), [&](std::size_t o) {
        const std::size_t i = otherIdx[o];
        if (!eval.fastFor(candidates[i])) {
            errors[i] = eval.plain(candidates[i]);
            return;
        }
        const auto it = nearestRef(margins[i]);
        errors[i] = eval.fastBounded(candidates[i], it->second, margins[i] - it->first);
    });
    return errors;
}

// Coarse step of the search and how far it widens; 4 and 1000 samples at 48 kHz.
struct SearchScale {
    int step = 4;
    int widen = 1000;
};

SearchScale searchScaleFor(double sampleRate) {
    const double r = sampleRate / 48000.0;
    return {std::max(1, static_cast<int>(std::lround(4.0 * r))),
            std::max(1, static_cast<int>(std::lround(1000.0 * r)))};
}

MarginSearchResult runSearch(const MarginEvaluator& eval, std::map<int, MarginEvaluator::Reference>& refs,
                             const MarginExtractor& extract,
                             double sampleRate, int fadeInSmp, double fadeOutMs, double levelDb,
                             int lo, int hi, const Progress& progress, bool widened,
                             MarginEvaluation mode, SearchScale scale = {}) {
    int best = lo;
    double bestErr = std::numeric_limits<double>::infinity();
    auto pass = [&](const std::vector<int>& margins) {
        const std::vector<double> errors =
            evaluateMargins(eval, refs, extract, margins, sampleRate, fadeInSmp, fadeOutMs, levelDb, mode);
        for (std::size_t i = 0; i < margins.size(); ++i)
            if (errors[i] < bestErr) {
                bestErr = errors[i];
                best = margins[i];
            }
    };
    if (lo < hi) {
        std::vector<int> coarse;
        for (int m = lo; m < hi; m += scale.step) coarse.push_back(m);
        pass(coarse);
        std::vector<int> fine;
        for (int m = std::max(best - scale.step, lo); m < std::min(best + scale.step + 1, hi); ++m) fine.push_back(m);
        pass(fine);
    }

    const bool nearEdge = (best - lo < 2 * scale.step) || (hi - best < 2 * scale.step);
    if (nearEdge && !widened) {
        report(progress, "Best margin (" + std::to_string(best) +
                             "smp) is near the edge of the searched range [" + std::to_string(lo) +
                             "," + std::to_string(hi) +
                             ") -- widening search to make sure nothing better lies further out...");
        return runSearch(eval, refs, extract, sampleRate, fadeInSmp, fadeOutMs, levelDb,
                         lo <= scale.widen ? 0 : lo - scale.widen, hi + scale.widen, progress, true, mode,
                         scale);
    }
    std::string line = "Auto-tuned extraction point: " + std::to_string(best) +
                       "smp before peak, reconv error " + fixed1(bestErr) + "dB";
    if (nearEdge) line += "  [WARNING: still near search boundary after widening -- verify manually]";
    report(progress, line);
    return {best, bestErr, nearEdge};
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

// The search's inputs and everything it needs that neither the candidates nor the
// response's frame decide: the normalised signals and the evaluator's sweep block
// spectra. A core has them made on its second thread while it deconvolves.
struct PreparedSearch {
    std::vector<double> sweep, response;  // the response is moved to the IR's frame before the search
    std::optional<MarginEvaluator> eval;
};

std::future<std::unique_ptr<PreparedSearch>> prepareSearchBeside(const std::vector<double>& sweep,
                                                                 const std::vector<double>& response,
                                                                 std::shared_future<void> after = {}) {
    return runBeside([&sweep, &response, after] {
        // Not before `after`: the search needs all this only once the convolution is done.
        if (after.valid()) after.wait();
        auto p = std::make_unique<PreparedSearch>();
        p->sweep = normalised(sweep);
        p->response = normalised(response);
        p->eval.emplace(p->sweep, MarginEvaluation::Fast, true);
        return p;
    });
}

// Where the IR is taken from: its first arrival, a guard before it, and the recording's
// latency. The search compares rebuilt candidates with the response advanced by
// `frameShift`, so that a candidate starting at `start` lines up with the recording
// whatever the latency: the search then judges the start, not the latency.
struct IrFrame {
    long long arrival = 0;     // index in the raw deconvolution
    long long start = 0;       // index in the raw deconvolution (the IR's first sample)
    long long latency = 0;     // arrival time in the response minus the sweep's start
    long long frameShift = 0;  // response samples dropped (negative: zeros put) in front
    int guard = 0;
};

// Where the low-pass puts a lone impulse's peak (a sample or so late: it is minimum
// phase); latencies are read net of it.
long long lowpassPeakDelay(double sampleRate) {
    std::vector<double> delta(4096, 0.0);
    delta[kLowpassAdvance] = 1.0;
    return peakIndex(applyMinLpfImpl(delta, sampleRate));
}

// Samples kept before the first arrival: room for the fade-in and for the deconvolution's
// ringing ahead of a band-limited impulse (1 ms at 48 kHz).
int arrivalGuard(double sampleRate, int fadeInSmp) {
    const double r = sampleRate / 48000.0;
    return std::max(static_cast<int>(std::lround(48.0 * r)), std::max(fadeInSmp, 0) + static_cast<int>(std::lround(16.0 * r)));
}

// Earliest index within `lookback` samples before the peak P whose magnitude reaches
// -26 dB of the peak's (and stands well clear of the noise further back): the first
// arrival, however much later the strongest one comes. `at(i)` reads the raw IR at any
// index (circularly for the linear core).
template <typename At>
long long firstArrival(At at, long long P, long long lookback) {
    const double peak = std::abs(at(P));
    double noise = 0.0;
    long long noiseCount = 0;
    for (long long i = P - 2 * lookback; i < P - lookback; ++i, ++noiseCount) noise += at(i) * at(i);
    const double floor = noiseCount ? 10.0 * std::sqrt(noise / static_cast<double>(noiseCount)) : 0.0;
    const double threshold = std::max(0.05 * peak, floor);
    for (long long i = P - lookback; i < P; ++i)
        if (std::abs(at(i)) >= threshold) return i;
    return P;
}

// The first arrival's own peak: the latency is read there, so that a band-limited
// impulse's ringing ahead of it does not count as an earlier arrival.
template <typename At>
long long arrivalPeak(At at, long long arrival, long long P) {
    long long i = arrival;
    while (i < P && std::abs(at(i + 1)) >= std::abs(at(i))) ++i;
    return i;
}

MarginSearchResult searchInFrame(PreparedSearch& prepared, const MarginExtractor& extract,
                                 double sampleRate, int fadeInSmp, double fadeOutMs, double levelDb,
                                 const IrFrame& frame, long long P, const Progress& progress) {
    // The normalised response is moved in place: no second copy of a long recording.
    std::vector<double>& r = prepared.response;
    const long long n = static_cast<long long>(r.size());
    const long long shift = std::clamp(frame.frameShift, -n, n);
    if (shift > 0) {
        std::copy(r.begin() + shift, r.end(), r.begin());
        std::fill(r.end() - shift, r.end(), 0.0);
    } else if (shift < 0) {
        std::copy_backward(r.begin(), r.end() + shift, r.end());
        std::fill(r.begin(), r.begin() - shift, 0.0);
    }
    prepared.eval->setResponse(r);
    // The best start is expected at frame.start; the range around it is the usual 600
    // samples at 48 kHz.
    const SearchScale scale = searchScaleFor(sampleRate);
    const int half = static_cast<int>(std::lround(300.0 * sampleRate / 48000.0));
    const int expected = static_cast<int>(P - frame.start);
    const int lo = std::max(0, expected - half), hi = std::max(expected + half, lo + 1);
    std::map<int, MarginEvaluator::Reference> refs;
    return runSearch(*prepared.eval, refs, extract, sampleRate, fadeInSmp, fadeOutMs, levelDb, lo, hi,
                     progress, false, MarginEvaluation::Fast, scale);
}

// Peak over RMS of the whole raw deconvolution, dB: a recorded sweep gives a lone
// impulse far above everything else; noise alone gives a few standard deviations.
double prominenceDb(const std::vector<double>& raw, long long P) {
    double sum = 0.0;
    for (double v : raw) sum += v * v;
    if (raw.empty() || sum <= 0.0) return -300.0;
    const double rms = std::sqrt(sum / static_cast<double>(raw.size()));
    return 20.0 * std::log10(std::abs(raw[static_cast<std::size_t>(P)]) / rms);
}

// The IR from its start for the automatic length: at most what the recording holds.
AutoLength chooseAutoLength(const double* fromStart, std::size_t count, double sampleRate, long long available) {
    const int minLen = autoLengthMin(sampleRate), shortMax = autoLengthShortMax(sampleRate);
    // Beyond 8 s at this rate nothing a user records is still decaying above its noise.
    const long long cap = std::max<long long>(0, std::min<long long>({available, static_cast<long long>(count),
                                                                      static_cast<long long>(8.0 * sampleRate)}));
    return automaticIrLength(fromStart, static_cast<std::size_t>(cap), sampleRate, minLen, shortMax, static_cast<int>(cap));
}

}  // namespace

MarginSearchResult searchMargin(const MarginExtractor& extract, double sampleRate,
                                const std::vector<double>& sweep,
                                const std::vector<double>& response, int fadeInSmp,
                                double fadeOutMs, double levelDb, int lo, int hi,
                                const Progress& progress, bool widened,
                                MarginEvaluation evaluation) {
    const MarginEvaluator eval(sweep, response, evaluation);
    std::map<int, MarginEvaluator::Reference> refs;
    return runSearch(eval, refs, extract, sampleRate, fadeInSmp, fadeOutMs, levelDb, lo, hi, progress,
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

std::future<EssInverse> makeEssInverseAhead(const std::vector<double>& sweep, double sampleRate) {
    return runBeside([&sweep, sampleRate] { return makeEssInverse(sweep, sampleRate); });
}

CoreResult deconvolveEss(const std::vector<double>& sweep, const std::vector<double>& response,
                         double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                         const Progress& progress, double levelDb) {
    return deconvolveEss(std::async(std::launch::deferred, [&] { return makeEssInverse(sweep, sampleRate); }),
                         sweep, response, sampleRate, irLength, fadeInSmp, fadeOutMs, progress, levelDb);
}

CoreResult deconvolveEss(std::shared_future<EssInverse> inverse, const std::vector<double>& sweep,
                         const std::vector<double>& response, double sampleRate, int irLength,
                         int fadeInSmp, double fadeOutMs, const Progress& progress, double levelDb) {
    report(progress, "Building ESS inverse filter...");
    // The response's share of the convolution is done beside the filter's construction.
    LowpassedConvolution lowpassed(response, essInverseLength(sweep), sampleRate);
    const EssInverse& inv = inverse.get();
    report(progress, "Inverse filter: " + std::to_string(inv.inverse.size()) + "smp, sweep range " +
                         fixed1(inv.f1) + "Hz-" + fixed1(inv.f2) + "Hz");

    report(progress, "Convolving (FFT)...");
    // A first job's low-pass spectrum, which the convolution waits for, is still being
    // made here; the search's preparation starts after it.
    auto searchAhead = prepareSearchBeside(sweep, response, lowpassed.preparation());
    const std::vector<double> raw = lowpassed(inv.inverse);
    const long long rawLen = static_cast<long long>(raw.size());

    const long long P = peakIndex(raw);
    // Time zero of the recording in the raw deconvolution: the sweep's first sample meets
    // the filter's last, less the low-pass's centring.
    const long long z0 = static_cast<long long>(inv.inverse.size()) - 1 + inv.startIndex - kLowpassAdvance;
    const long long lpDelay = lowpassPeakDelay(sampleRate);
    const long long active = activeEnd(sweep) - inv.startIndex;
    // Look back no further than half-way to where the second harmonic's IR lies.
    long long lookback = std::lround(0.1 * sampleRate);
    if (inv.f2 > inv.f1 && inv.f1 > 0.0)
        lookback = std::min<long long>(lookback, std::llround(0.5 * std::log(2.0) * active / std::log(inv.f2 / inv.f1)));
    lookback = std::max<long long>(lookback, 1);
    auto at = [&](long long i) { return i >= 0 && i < rawLen ? raw[static_cast<std::size_t>(i)] : 0.0; };
    IrFrame frame;
    frame.guard = arrivalGuard(sampleRate, fadeInSmp);
    frame.arrival = firstArrival(at, P, lookback);
    frame.latency = arrivalPeak(at, frame.arrival, P) - lpDelay - z0;
    frame.start = std::max<long long>(frame.arrival - frame.guard, 0);
    frame.frameShift = frame.start - z0;

    CoreResult out;
    out.delaySamples = static_cast<int>(frame.latency);
    report(progress, "IR peak at " + std::to_string(P) + "smp, delay=" + std::to_string(out.delaySamples) + "smp");

    const MarginSearchResult found = searchInFrame(
        *searchAhead.get(), [&](int m) { return window4096(raw, std::max<long long>(P - m, 0)); }, sampleRate,
        fadeInSmp, fadeOutMs, levelDb, frame, P, progress);
    out.margin = found.margin;
    out.searchErrorDb = found.errorDb;
    out.searchAtEdge = found.atEdge;
    out.recordedTailSmp = static_cast<long long>(response.size()) - (activeEnd(sweep) + frame.latency);
    out.sweepActiveSmp = active;
    out.peakProminenceDb = prominenceDb(raw, P);

    const long long start = std::max<long long>(P - out.margin, 0);
    out.irStartTime = start - z0;
    long long content = irLength;
    if (irLength == 0) {
        const long long from = std::min<long long>(start, rawLen);
        // The recording holds the IR from its start up to the end of the response.
        const AutoLength chosen = chooseAutoLength(raw.data() + from, static_cast<std::size_t>(rawLen - from), sampleRate,
                                                   out.recordedTailSmp + (frame.arrival - start));
        irLength = chosen.length;
        content = chosen.content;
        report(progress, "Auto IR length: " + std::to_string(irLength));
    }
    std::vector<double> ir(static_cast<std::size_t>(std::max<long long>(content, 0)), 0.0);
    for (long long i = 0; i < static_cast<long long>(ir.size()) && start + i < rawLen; ++i)
        ir[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(start + i)];
    out.ir = applyFadesImpl(std::move(ir), fadeInSmp, sampleRate, fadeOutMs);
    out.ir.resize(static_cast<std::size_t>(std::max(irLength, 0)), 0.0);
    out.sweepStartHz = inv.f1;
    out.sweepEndHz = inv.f2;
    // The orders sit where the fitted sweep rate puts them; the envelope range is the
    // fallback when the fit is missing or unusable.
    const bool fitted = inv.fit && inv.fit->startHz > 0.0 && inv.fit->endHz > inv.fit->startHz;
    out.harmonics = harmonicLevels(raw, P, sampleRate, static_cast<double>(active), fitted ? inv.fit->startHz : inv.f1,
                                   fitted ? inv.fit->endHz : inv.f2, {2, 3});
    return out;
}

CoreResult deconvolveLegacy(const std::vector<double>& sweep, const std::vector<double>& responseIn,
                            double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                            const Progress& progress, double levelDb) {
    // A DC offset in the recording is no part of the cabinet; divided by the sweep's
    // tiny DC content it would swamp the IR's low end.
    std::vector<double> response(responseIn);
    removeMean(response);
    const int c = signalOnset(sweep);
    CoreResult out;

    // The whole recording against the sweep from its onset, on enough points for the
    // two never to wrap into each other: the latency may be anything the recording holds.
    const std::size_t sweepPart = sweep.size() - std::min<std::size_t>(c, sweep.size());
    const std::vector<double> s(sweep.begin() + c, sweep.end());

    report(progress, "Deconvolving (FFT)...");
    auto searchAhead = prepareSearchBeside(sweep, response);
    const int N = static_cast<int>(nextPow2(std::max<std::size_t>(sweepPart + response.size(), 2)));
    const Spectrum S = rfft(s, N), R = rfft(response, N);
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
    // A silent sweep leaves every denominator at 0: its IR is silent, not NaN.
    for (std::size_t k = 0; k < S.size(); ++k) {
        const double den = std::norm(S[k]) + eps / (W[k] + 1e-12);
        X[k] = den > 0.0 ? std::conj(S[k]) * R[k] / den : std::complex<double>(0.0, 0.0);
    }
    const std::vector<double> raw = circularLowpass(irfft(X, N), sampleRate);
    const long long n = N;
    const long long P = peakIndex(raw);
    auto wrap = [n](long long i) { return ((i % n) + n) % n; };
    auto at = [&](long long i) { return raw[static_cast<std::size_t>(wrap(i))]; };

    // Raw index c (less the low-pass's centring) is time zero of the recording (the
    // sweep's onset); times are taken within half the circle either side of it.
    IrFrame frame;
    frame.guard = arrivalGuard(sampleRate, fadeInSmp);
    frame.arrival = firstArrival(at, P, std::max<long long>(1, std::min<long long>(std::lround(0.1 * sampleRate), n / 4)));
    const long long t0 = c - kLowpassAdvance;
    auto timeOf = [&](long long i) {
        const long long t = wrap(i - t0);
        return t > n / 2 ? t - n : t;
    };
    const long long arrivalTime = timeOf(frame.arrival);
    frame.latency = timeOf(arrivalPeak(at, frame.arrival, P)) - lowpassPeakDelay(sampleRate);
    frame.start = frame.arrival - frame.guard;  // circular: may lie before index 0
    frame.frameShift = arrivalTime - frame.guard;
    out.delaySamples = static_cast<int>(frame.latency);
    report(progress, "Latency: " + std::to_string(out.delaySamples) + "smp (" +
                         fixed1(out.delaySamples / sampleRate * 1000.0) + "ms)");

    const MarginSearchResult found = searchInFrame(
        *searchAhead.get(),
        [&](int m) {
            std::vector<double> cand(kCandidateLength, 0.0);
            const int take = std::min(N, kCandidateLength);
            for (int j = 0; j < take; ++j) cand[static_cast<std::size_t>(j)] = at(static_cast<long long>(j) - m + P);
            return cand;
        },
        sampleRate, fadeInSmp, fadeOutMs, levelDb, frame, P, progress);
    out.margin = found.margin;
    out.searchErrorDb = found.errorDb;
    out.searchAtEdge = found.atEdge;
    out.recordedTailSmp = static_cast<long long>(response.size()) - (activeEnd(sweep) + frame.latency);
    out.sweepActiveSmp = activeEnd(sweep) - c;
    out.peakProminenceDb = prominenceDb(raw, P);
    out.irStartTime = arrivalTime - (frame.arrival - (P - out.margin));

    const std::vector<double> rot = rotated(raw, static_cast<int>(P), out.margin);
    long long content = irLength;
    if (irLength == 0) {
        // Half the circle at most: beyond it lies what comes before the IR.
        const long long available = std::min<long long>(out.recordedTailSmp + frame.guard, n / 2);
        const AutoLength chosen = chooseAutoLength(rot.data(), rot.size(), sampleRate, available);
        irLength = chosen.length;
        content = chosen.content;
        report(progress, "Auto IR length: " + std::to_string(irLength));
    }
    std::vector<double> ir(static_cast<std::size_t>(std::max<long long>(content, 0)), 0.0);
    for (std::size_t i = 0; i < ir.size() && i < rot.size(); ++i) ir[i] = rot[i];
    out.ir = applyFadesImpl(std::move(ir), fadeInSmp, sampleRate, fadeOutMs);
    out.ir.resize(static_cast<std::size_t>(std::max(irLength, 0)), 0.0);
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
