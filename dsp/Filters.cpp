#include "dsp/Filters.h"

#include "dsp/BuiltinKernels.h"
#include "dsp/Fft.h"
#include "dsp/Parallel.h"
#include "dsp/Signal.h"
#include "dsp/Windows.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::mutex& minLpfMutex() {
    static std::mutex mtx;
    return mtx;
}

// One slot per sample rate: its kernel, or the promise of it while it is being designed.
// The slot's identity lets a failed design remove exactly its own entry.
struct KernelSlot {
    std::promise<std::vector<double>> promise;
    std::shared_future<std::vector<double>> kernel = promise.get_future().share();
};

std::map<double, std::shared_ptr<KernelSlot>>& minLpfCache() {
    static std::map<double, std::shared_ptr<KernelSlot>> cache;
    return cache;
}

// The rate's slot, and whether the caller created it (and so must design its kernel).
std::pair<std::shared_ptr<KernelSlot>, bool> slotFor(double sampleRate) {
    std::lock_guard<std::mutex> lock(minLpfMutex());
    auto& cache = minLpfCache();
    auto it = cache.find(sampleRate);
    if (it != cache.end()) return {it->second, false};
    auto slot = std::make_shared<KernelSlot>();
    cache.emplace(sampleRate, slot);
    const BuiltinLowpassKernels builtin = builtinLowpassKernels();
    for (std::size_t i = 0; i < builtin.count; ++i) {
        const BuiltinLowpassKernel& k = builtin.kernels[i];
        if (k.sampleRate == sampleRate) {
            slot->promise.set_value(std::vector<double>(k.taps, k.taps + k.count));
            return {slot, false};
        }
    }
    return {slot, true};
}

// Designs the kernel into the slot; a failure (out of memory) is passed to everyone
// waiting and the slot is dropped, so that a later call designs afresh.
void fillSlot(const std::shared_ptr<KernelSlot>& slot, double sampleRate) {
    try {
        slot->promise.set_value(designMinLpfKernel(sampleRate));
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(minLpfMutex());
            auto& cache = minLpfCache();
            auto it = cache.find(sampleRate);
            if (it != cache.end() && it->second == slot) cache.erase(it);
        }
        slot->promise.set_exception(std::current_exception());
    }
}

void peakNormalise(std::vector<double>& v) {
    double p = 0.0;
    for (double s : v) p = std::max(p, std::fabs(s));
    if (p > 1e-12)
        for (double& s : v) s /= p;
}

}  // namespace

std::vector<double> minimumPhaseHomomorphic(const std::vector<double>& h, bool half, int nFft) {
    const size_t n = h.size();
    if (n == 0) return {};

    size_t L;
    if (nFft >= 1) {
        L = static_cast<size_t>(nFft);
    } else {
        // Smallest power of two at or above 2 (N - 1) / 0.01, the cepstral aliasing margin.
        const double target = 2.0 * static_cast<double>(n - 1) / 0.01;
        L = 1;
        while (static_cast<double>(L) < target) L *= 2;
    }
    L = std::max(L, n);
    const int len = static_cast<int>(L);

    // The input, the log magnitude and the folded cepstrum are all real (the log magnitude
    // even as well), so half-spectrum transforms give the same values as complex ones.
    Spectrum X = rfft(h, len);
    std::vector<double> mag(X.size());
    double floorMag = 0.0;
    for (size_t k = 0; k < X.size(); ++k) {
        mag[k] = std::hypot(X[k].real(), X[k].imag());
        if (mag[k] > 0.0 && (floorMag == 0.0 || mag[k] < floorMag)) floorMag = mag[k];
    }
    const double scale = half ? 0.5 : 1.0;
    Spectrum logMag(X.size());
    for (size_t k = 0; k < X.size(); ++k)
        logMag[k] = std::log(mag[k] + 1e-7 * floorMag) * scale;

    std::vector<double> cep = irfft(logMag, len);
    const size_t halfL = L / 2;
    for (size_t k = 1; k < halfL; ++k) cep[k] *= 2.0;
    const size_t keepEnd = halfL + L % 2;
    for (size_t k = keepEnd; k < L; ++k) cep[k] = 0.0;

    Spectrum Y = rfft(cep, len);
    for (auto& v : Y) {
        const double a = std::exp(v.real());
        v = v.imag() == 0.0 ? std::complex<double>(a, 0.0)
                            : std::complex<double>(a * std::cos(v.imag()), a * std::sin(v.imag()));
    }
    std::vector<double> y = irfft(Y, len);

    const size_t nOut = half ? n / 2 + n % 2 : n;
    y.resize(nOut);
    return y;
}

std::vector<double> designMinLpfKernel(double sampleRate) {
    const std::vector<double> taps = firwinLowpass(4097, 22000.0 / (0.5 * sampleRate));
    return minimumPhaseHomomorphic(taps, true, -1);
}

namespace {

// Waits for a design another thread has started; the kernel is never changed after.
const std::vector<double>& kernelFor(double sampleRate) {
    const auto [slot, mine] = slotFor(sampleRate);
    if (mine) fillSlot(slot, sampleRate);
    return slot->kernel.get();
}

// The kernel's half spectrum at the transform size of a signal of `length` samples.
// Batches low-pass signals of one length after another: the last one is kept.
std::shared_ptr<const Spectrum> kernelSpectrum(double sampleRate, std::size_t length) {
    struct Entry {
        double rate = 0.0;
        int size = 0;
        std::shared_ptr<const Spectrum> bins;
    };
    static std::mutex mtx;
    static Entry last;
    const std::vector<double>& kernel = kernelFor(sampleRate);
    const int n = convolutionSize(length, kernel.size());
    if (n == 0) throw std::length_error("Convolution too long");
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (last.bins && last.rate == sampleRate && last.size == n) return last.bins;
    }
    auto bins = std::make_shared<const Spectrum>(rfft(kernel, n));
    std::lock_guard<std::mutex> lock(mtx);
    last = {sampleRate, n, bins};
    return bins;
}

}  // namespace

std::vector<double> applyMinLpfImpl(const std::vector<double>& x, double sampleRate) {
    if (x.empty()) return {};
    const std::vector<double>& kernel = kernelFor(sampleRate);
    const std::shared_ptr<const Spectrum> K = kernelSpectrum(sampleRate, x.size());
    return fftConvolveWithSpectrum(x, *K, kernel.size(), ConvMode::Same);
}

LowpassedConvolution::LowpassedConvolution(const std::vector<double>& a, std::size_t lengthB,
                                           double sampleRate)
    : a_(a), lengthB_(lengthB), sampleRate_(sampleRate), spectrumA_(spectrumPromise_.get_future()) {
    if (a.empty() || lengthB == 0) return;
    const std::size_t lengthA = a.size();
    // Plans are made one at a time (the planner is not thread-safe) and cost a first job
    // much of its time: the convolution's own come first, then the low-pass's, which the
    // caller needs only once the convolution is done.
    auto work = [this, lengthA, lengthB, sampleRate] {
        try {
            const int n = convolutionSize(lengthA, lengthB);
            if (n == 0) throw std::length_error("Convolution too long");
            Spectrum A = rfft(a_, n);
            prepareConvolution(lengthA, lengthB);
            spectrumPromise_.set_value(std::move(A));
        } catch (...) {
            spectrumPromise_.set_exception(std::current_exception());
            return;
        }
        const std::size_t rawLength = lengthA + lengthB - 1;
        kernelSpectrum(sampleRate, rawLength);
        prepareConvolution(rawLength, kernelFor(sampleRate).size());
    };
    prepared_ = runBeside(work);
}

LowpassedConvolution::~LowpassedConvolution() {
    // Work that was left to the caller (no thread to be had) is not started just to wait.
    if (prepared_.valid() && prepared_.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
        prepared_.wait();
}

std::vector<double> LowpassedConvolution::operator()(const std::vector<double>& b) {
    if (a_.empty() || b.empty()) return {};
    if (b.size() != lengthB_) throw std::invalid_argument("Convolution operand of an unexpected length");
    if (prepared_.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) prepared_.get();
    // a * b from b's transform and a's spectrum, normalised in place.
    std::vector<double> raw = fftConvolveWithSpectrum(b, std::move(spectrumA_), a_.size(), ConvMode::Full);
    const double scale = 1.0 / (peakMagnitude(raw) + 1e-12);
    for (double& v : raw) v *= scale;
    prepared_.get();
    return applyMinLpfImpl(raw, sampleRate_);
}

MinLpfPrefetch::MinLpfPrefetch(double sampleRate) {
    const auto [slot, mine] = slotFor(sampleRate);
    if (!mine) return;
    try {
        worker_ = std::thread([slot = slot, sampleRate] { fillSlot(slot, sampleRate); });
    } catch (...) {
        fillSlot(slot, sampleRate);  // no thread to be had: design it here
    }
}

MinLpfPrefetch::~MinLpfPrefetch() {
    if (worker_.joinable()) worker_.join();
}

std::vector<double> applyMinLpf(const std::vector<double>& x, double sampleRate) {
    return applyMinLpfImpl(x, sampleRate);
}

std::size_t minLpfCachedKernelCount() {
    std::lock_guard<std::mutex> lock(minLpfMutex());
    return minLpfCache().size();
}

std::vector<double> applyFadesImpl(std::vector<double> ir, int fadeInSmp, double sampleRate,
                                   double fadeOutMs) {
    const long long n = static_cast<long long>(ir.size());
    peakNormalise(ir);

    for (long long k = 0; k < fadeInSmp && k < n; ++k)
        ir[k] *= static_cast<double>(k) / fadeInSmp;

    const double fRaw = sampleRate * fadeOutMs / 1000.0;
    long long f = 0;
    if (std::isfinite(fRaw) && fRaw > 0)
        f = fRaw >= static_cast<double>(std::numeric_limits<long long>::max())
                ? n
                : static_cast<long long>(fRaw);
    f = std::min(f, n);

    if (f > 1) {
        // 5-tap moving average of the envelope, centred as a Same-mode convolution would be.
        std::vector<double> s(ir.size());
        double sMax = 0.0;
        for (long long k = 0; k < n; ++k) {
            double acc = 0.0;
            for (long long j = k - 2; j <= k + 2; ++j)
                if (j >= 0 && j < n) acc += std::fabs(ir[j]);
            s[k] = acc * 0.2;
            sMax = std::max(sMax, s[k]);
        }
        long long d = 0;
        for (long long k = 0; k < n; ++k) {
            const double db = 20.0 * std::log10(s[k] / (sMax + 1e-12) + 1e-12);
            if (db < -60.0) {
                d = k;
                break;
            }
        }
        // D = 0 means the envelope never fell below -60 dB, or started below it: no decay
        // point to centre on, so the fade ends at the last sample. This also holds for a
        // fade-in of 0, whose guard below would otherwise admit D = 0 and fade the attack.
        const bool usable = d > 0 && d < n - f && d >= 2LL * fadeInSmp;
        const long long c = usable ? d : n;
        long long start = c - f / 2;
        start = std::max<long long>(start, fadeInSmp);
        if (start <= 0) start = 0;
        start = std::min(start, n - f);
        for (long long j = 0; j < f; ++j)
            ir[start + j] *= 0.5 * (1.0 + std::cos(kPi * static_cast<double>(j) / f));
    }

    peakNormalise(ir);
    return ir;
}

std::vector<double> applyFades(std::vector<double> ir, int fadeInSmp, double sampleRate,
                               double fadeOutMs) {
    return applyFadesImpl(std::move(ir), fadeInSmp, sampleRate, fadeOutMs);
}

}  // namespace dsp
