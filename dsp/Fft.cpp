#include "dsp/Fft.h"

#include "dsp/Parallel.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace dsp {
namespace {

// fftw_malloc'd storage: every plan is made on and executed with arrays of FFTW's own
// alignment, so the new-array execute calls never meet an alignment the plan did not expect.
template <typename T>
class FftwBuffer {
public:
    explicit FftwBuffer(size_t count) : count_(count) {
        data_ = static_cast<T*>(fftw_malloc(sizeof(T) * std::max<size_t>(count, 1)));
        if (data_ == nullptr) throw std::bad_alloc();
    }
    ~FftwBuffer() { fftw_free(data_); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;

    T* get() { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    size_t size() const { return count_; }

private:
    T* data_ = nullptr;
    size_t count_ = 0;
};

using ComplexBuffer = FftwBuffer<fftw_complex>;
using RealBuffer = FftwBuffer<double>;

enum class Kind { Forward, Backward, RealToComplex, ComplexToReal };

// Planning is not thread-safe in FFTW: one lock is held while a plan is made or
// destroyed (recursive, as dropping a plan can happen where it is held). The cache has a
// lock of its own, never held while planning, so that a transform whose plan exists does
// not wait behind the planning of another size (a first job's sizes take tens of
// milliseconds each). Plans stay cached for later jobs until `trimPlanCache` releases the
// least recently used; a plan being executed is destroyed only once that execution ends.
using PlanHandle = std::shared_ptr<std::remove_pointer_t<fftw_plan>>;

std::recursive_mutex& plannerMutex() {
    static std::recursive_mutex mtx;
    return mtx;
}

std::mutex& cacheMutex() {
    static std::mutex mtx;
    return mtx;
}

struct CachedPlan {
    PlanHandle plan;
    std::size_t bytes = 0;
    std::uint64_t lastUse = 0;
};

struct PlanCache {
    std::map<std::pair<int, int>, CachedPlan> plans;
    std::size_t bytes = 0;
    std::uint64_t clock = 0;
};

// Never destroyed: a plan may still be running on another thread when the program ends.
PlanCache& planCache() {
    static PlanCache* cache = new PlanCache();
    return *cache;
}

// What a plan keeps (twiddle tables and the like), about 8 to 16 bytes per point.
std::size_t estimatedPlanBytes(int n) { return 16 * static_cast<std::size_t>(n); }

PlanHandle cachedPlan(Kind kind, int n) {
    std::lock_guard<std::mutex> lock(cacheMutex());
    PlanCache& cache = planCache();
    const auto it = cache.plans.find(std::make_pair(static_cast<int>(kind), n));
    if (it == cache.plans.end()) return nullptr;
    it->second.lastUse = ++cache.clock;
    return it->second.plan;
}

std::atomic<std::int64_t>& planningNanoseconds() {
    static std::atomic<std::int64_t> total{0};
    return total;
}

// The caller holds the planner's lock.
PlanHandle planLocked(Kind kind, int n) {
    if (PlanHandle existing = cachedPlan(kind, n)) return existing;
    const auto started = std::chrono::steady_clock::now();

    const size_t half = static_cast<size_t>(n) / 2 + 1;
    fftw_plan plan = nullptr;
    switch (kind) {
        case Kind::Forward:
        case Kind::Backward: {
            ComplexBuffer in(n), out(n);
            plan = fftw_plan_dft_1d(n, in.get(), out.get(),
                                    kind == Kind::Forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                    FFTW_ESTIMATE);
            break;
        }
        case Kind::RealToComplex: {
            RealBuffer in(n);
            ComplexBuffer out(half);
            plan = fftw_plan_dft_r2c_1d(n, in.get(), out.get(), FFTW_ESTIMATE);
            break;
        }
        case Kind::ComplexToReal: {
            ComplexBuffer in(half);
            RealBuffer out(n);
            plan = fftw_plan_dft_c2r_1d(n, in.get(), out.get(), FFTW_ESTIMATE);
            break;
        }
    }
    planningNanoseconds() += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
    if (plan == nullptr) throw std::runtime_error("Internal error: FFTW could not plan a transform");
    PlanHandle handle(plan, [](fftw_plan p) {
        std::lock_guard<std::recursive_mutex> lock(plannerMutex());
        fftw_destroy_plan(p);
    });
    std::lock_guard<std::mutex> lock(cacheMutex());
    PlanCache& cache = planCache();
    cache.plans[std::make_pair(static_cast<int>(kind), n)] = {handle, estimatedPlanBytes(n), ++cache.clock};
    cache.bytes += estimatedPlanBytes(n);
    return handle;
}

// Callers keep the handle until the transform has run.
PlanHandle planFor(Kind kind, int n) {
    if (PlanHandle existing = cachedPlan(kind, n)) return existing;
    std::lock_guard<std::recursive_mutex> lock(plannerMutex());
    return planLocked(kind, n);
}

// Plans of one size that a step needs one after the other, made in one hold of the
// planner so that work planning on another thread cannot come in between.
void planTogether(std::initializer_list<Kind> kinds, int n) {
    if (std::all_of(kinds.begin(), kinds.end(), [n](Kind kind) { return cachedPlan(kind, n) != nullptr; }))
        return;
    std::lock_guard<std::recursive_mutex> lock(plannerMutex());
    for (const Kind kind : kinds) planLocked(kind, n);
}

// The plan of the transform that follows the one about to run, made on a thread of its
// own meanwhile: a first transform pair of a new size then waits for one plan, not two.
// An invalid future when the plan exists already.
std::future<void> planBeside(Kind kind, int n) {
    if (cachedPlan(kind, n)) return {};
    return runBeside([kind, n] { planFor(kind, n); });
}

// Complex transform of any length, unscaled both ways.
void complexTransform(const std::complex<double>* in, std::complex<double>* out, int n,
                      bool inverse) {
    if (n < 1) return;
    ComplexBuffer a(n), b(n);
    std::memcpy(a.get(), in, sizeof(fftw_complex) * n);
    fftw_execute_dft(planFor(inverse ? Kind::Backward : Kind::Forward, n).get(), a.get(), b.get());
    std::memcpy(static_cast<void*>(out), b.get(), sizeof(fftw_complex) * n);
}

bool isSmooth(long long v, std::initializer_list<long long> primes) {
    for (long long p : primes)
        while (v % p == 0) v /= p;
    return v == 1;
}

// FFTW's real transforms are fast for sizes made of its codelet radices, and for any even
// size (done as a complex transform of half the length); at an odd size with a large prime
// factor its real path is slower than the complex one (about 2x at 1,000,003), so such
// sizes go through a complex transform of the same length instead.
bool realPathIsFast(int n) { return n % 2 == 0 || isSmooth(n, {2, 3, 5, 7, 11, 13}); }

// Half spectrum of x cut or zero-padded to n samples, into halfSpectrum (n/2 + 1 bins).
void realForward(const double* x, size_t len, int n, ComplexBuffer& halfSpectrum) {
    const size_t used = std::min(len, static_cast<size_t>(n));
    if (realPathIsFast(n)) {
        RealBuffer in(n);
        std::copy(x, x + used, in.get());
        std::fill(in.get() + used, in.get() + n, 0.0);
        fftw_execute_dft_r2c(planFor(Kind::RealToComplex, n).get(), in.get(), halfSpectrum.get());
        return;
    }
    ComplexBuffer in(n), out(n);
    for (int j = 0; j < n; ++j) {
        in[j][0] = static_cast<size_t>(j) < used ? x[j] : 0.0;
        in[j][1] = 0.0;
    }
    fftw_execute_dft(planFor(Kind::Forward, n).get(), in.get(), out.get());
    std::memcpy(halfSpectrum.get(), out.get(), sizeof(fftw_complex) * (static_cast<size_t>(n) / 2 + 1));
}

// Unscaled real inverse of a half spectrum (destroyed: c2r overwrites its input). The
// imaginary parts of bin 0 and of the Nyquist bin only reach the imaginary part of a full
// inverse, so dropping them (as c2r does) leaves the real result unchanged.
void realBackward(ComplexBuffer& halfSpectrum, int n, RealBuffer& out) {
    if (realPathIsFast(n)) {
        fftw_execute_dft_c2r(planFor(Kind::ComplexToReal, n).get(), halfSpectrum.get(), out.get());
        return;
    }
    ComplexBuffer full(n), result(n);
    const int half = n / 2;
    for (int k = 0; k <= half; ++k) {
        full[k][0] = halfSpectrum[k][0];
        full[k][1] = halfSpectrum[k][1];
    }
    full[0][1] = 0.0;
    if (n % 2 == 0) full[half][1] = 0.0;
    for (int k = half + 1; k < n; ++k) {
        full[k][0] = halfSpectrum[n - k][0];
        full[k][1] = -halfSpectrum[n - k][1];
    }
    fftw_execute_dft(planFor(Kind::Backward, n).get(), full.get(), result.get());
    for (int j = 0; j < n; ++j) out[j] = result[j][0];
}

// Smallest 2^a 3^b 5^c 7^d >= n: the first samples of a padded circular convolution do
// not depend on the padding, and FFTW is fast at these sizes.
long long fastSize(long long n) {
    if (n <= 1) return 1;
    while (!isSmooth(n, {2, 3, 5, 7})) ++n;
    return n;
}

// The convolution of two signals from a's half spectrum A (overwritten) and b's B at the
// padded size N: the product scaled by 1/N, transformed back, the Full or Same part kept.
Signal multiplyAndInvert(ComplexBuffer& A, const fftw_complex* B, int N, size_t lenA, size_t lenB,
                         ConvMode mode) {
    const size_t bins = static_cast<size_t>(N) / 2 + 1;
    const double scale = 1.0 / N;
    for (size_t k = 0; k < bins; ++k) {
        const double re = A[k][0] * B[k][0] - A[k][1] * B[k][1];
        const double im = A[k][0] * B[k][1] + A[k][1] * B[k][0];
        A[k][0] = re * scale;
        A[k][1] = im * scale;
    }
    RealBuffer y(N);
    realBackward(A, N, y);

    if (mode == ConvMode::Full) return Signal(y.get(), y.get() + lenA + lenB - 1);
    const size_t start = (lenB - 1) / 2;
    return Signal(y.get() + start, y.get() + start + lenA);
}

}  // namespace

Spectrum fft(const Spectrum& x, bool inverse) {
    const int n = static_cast<int>(x.size());
    Spectrum y(x.size());
    if (n == 0) return y;
    complexTransform(x.data(), y.data(), n, inverse);
    if (inverse) {
        const double scale = 1.0 / n;
        for (auto& v : y) v *= scale;
    }
    return y;
}

void radix2FFT(Spectrum& x, bool inverse) {
    const int n = static_cast<int>(x.size());
    if (n < 2) return;
    complexTransform(x.data(), x.data(), n, inverse);
}

Spectrum rfft(const Signal& x, int n) {
    if (n < 1) n = static_cast<int>(x.size());
    if (n < 1) return {};
    const size_t bins = static_cast<size_t>(n) / 2 + 1;
    ComplexBuffer halfSpectrum(bins);
    realForward(x.data(), x.size(), n, halfSpectrum);
    Spectrum out(bins);
    std::memcpy(static_cast<void*>(out.data()), halfSpectrum.get(), sizeof(fftw_complex) * bins);
    return out;
}

Signal irfft(const Spectrum& X, int n) {
    if (n < 1) return {};
    const size_t bins = static_cast<size_t>(n) / 2 + 1;
    ComplexBuffer halfSpectrum(bins);
    const size_t used = std::min(X.size(), bins);
    std::memcpy(halfSpectrum.get(), X.data(), sizeof(fftw_complex) * used);
    for (size_t k = used; k < bins; ++k) halfSpectrum[k][0] = halfSpectrum[k][1] = 0.0;
    RealBuffer out(n);
    realBackward(halfSpectrum, n, out);
    Signal y(out.get(), out.get() + n);
    const double scale = 1.0 / n;
    for (auto& v : y) v *= scale;
    return y;
}

Signal rfftFreq(int n, double d) {
    if (n < 1) return {};
    Signal f(static_cast<size_t>(n) / 2 + 1);
    for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<double>(k) / (d * n);
    return f;
}

Signal fftConvolve(const Signal& a, const Signal& b, ConvMode mode) {
    if (a.empty() || b.empty()) return {};
    const int N = convolutionSize(a.size(), b.size());
    if (N == 0) throw std::length_error("Convolution too long");
    const size_t bins = static_cast<size_t>(N) / 2 + 1;
    ComplexBuffer A(bins), B(bins);
    realForward(a.data(), a.size(), N, A);
    realForward(b.data(), b.size(), N, B);
    return multiplyAndInvert(A, B.get(), N, a.size(), b.size(), mode);
}

int convolutionSize(std::size_t lenA, std::size_t lenB) {
    if (lenA == 0 || lenB == 0) return 0;
    const long long padded = fastSize(static_cast<long long>(lenA + lenB - 1));
    return padded > 0x7fffffffLL ? 0 : static_cast<int>(padded);
}

namespace {
// a * b from a and a source of b's half spectrum at the convolution's size, asked for
// only once a has been transformed.
template <typename SpectrumOfB>
Signal convolveWithSpectrumOf(const Signal& a, std::size_t lenB, ConvMode mode, SpectrumOfB spectrumOfB) {
    if (a.empty() || lenB == 0) return {};
    const int N = convolutionSize(a.size(), lenB);
    if (N == 0) throw std::length_error("Convolution too long");
    const size_t bins = static_cast<size_t>(N) / 2 + 1;
    ComplexBuffer A(bins);
    realForward(a.data(), a.size(), N, A);
    const Spectrum& B = spectrumOfB();
    if (B.size() != bins) throw std::invalid_argument("Spectrum does not match the convolution size");
    // Spectra as pairs of doubles, like FFTW's; the products are the same either way round.
    return multiplyAndInvert(A, reinterpret_cast<const fftw_complex*>(B.data()), N, a.size(), lenB, mode);
}
}  // namespace

Signal fftConvolveWithSpectrum(const Signal& a, const Spectrum& B, std::size_t lenB, ConvMode mode) {
    return convolveWithSpectrumOf(a, lenB, mode, [&B]() -> const Spectrum& { return B; });
}

Signal fftConvolveWithSpectrum(const Signal& a, std::future<Spectrum> B, std::size_t lenB, ConvMode mode) {
    Spectrum received;
    return convolveWithSpectrumOf(a, lenB, mode, [&]() -> const Spectrum& { return received = B.get(); });
}

Signal hilbertTransform(const Signal& x) {
    const int n = static_cast<int>(x.size());
    if (n == 0) return {};
    const bool real = realPathIsFast(n);
    planFor(real ? Kind::RealToComplex : Kind::Forward, n);
    std::future<void> inversePlanned = planBeside(real ? Kind::ComplexToReal : Kind::Backward, n);
    const size_t bins = static_cast<size_t>(n) / 2 + 1;
    ComplexBuffer half(bins);
    realForward(x.data(), x.size(), n, half);

    // -i X[k] for positive frequencies, 0 at DC and at the Nyquist bin of an even length
    // (the negative ones follow by symmetry).
    half[0][0] = half[0][1] = 0.0;
    for (size_t k = 1; k < bins; ++k) {
        const double re = half[k][0];
        half[k][0] = half[k][1];
        half[k][1] = -re;
    }
    if (n % 2 == 0) half[bins - 1][0] = half[bins - 1][1] = 0.0;
    RealBuffer h(n);
    if (inversePlanned.valid()) inversePlanned.get();
    realBackward(half, n, h);
    Signal out(h.get(), h.get() + n);
    const double scale = 1.0 / n;
    for (double& v : out) v *= scale;
    return out;
}

Signal hilbertEnvelope(const Signal& x) {
    Signal e = hilbertTransform(x);
    forRanges(e.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) e[k] = std::hypot(x[k], e[k]);
    });
    return e;
}

namespace {
// The analytic signal of x[0 .. n), n >= 1, unscaled, into `out` (n bins). `out` first
// holds the input, `full` the half spectrum, then the analytic spectrum: DC (and Nyquist
// for even n) once, positive bins twice, the rest 0.
void analyticUnscaled(const double* x, int n, ComplexBuffer& out) {
    const bool real = realPathIsFast(n);
    planTogether({real ? Kind::RealToComplex : Kind::Forward, Kind::Backward}, n);
    ComplexBuffer full(n);
    if (real) {
        double* in = reinterpret_cast<double*>(out.get());
        std::copy(x, x + n, in);
        fftw_execute_dft_r2c(planFor(Kind::RealToComplex, n).get(), in, full.get());
    } else {
        for (int j = 0; j < n; ++j) {
            out[j][0] = x[j];
            out[j][1] = 0.0;
        }
        fftw_execute_dft(planFor(Kind::Forward, n).get(), out.get(), full.get());
    }
    for (int k = 1; k <= n / 2; ++k) {
        const double w = (n % 2 == 0 && k == n / 2) ? 1.0 : 2.0;
        full[k][0] = w * full[k][0];
        full[k][1] = w * full[k][1];
    }
    for (int k = n / 2 + 1; k < n; ++k) full[k][0] = full[k][1] = 0.0;
    fftw_execute_dft(planFor(Kind::Backward, n).get(), full.get(), out.get());
}
}  // namespace

Spectrum hilbert(const Signal& x) {
    const int n = static_cast<int>(x.size());
    if (n == 0) return {};
    ComplexBuffer out(n);
    analyticUnscaled(x.data(), n, out);
    Spectrum y(n);
    const double scale = 1.0 / n;
    for (int k = 0; k < n; ++k) y[k] = {out[k][0] * scale, out[k][1] * scale};
    return y;
}

Signal analyticPhase(const double* x, std::size_t length) {
    const int n = static_cast<int>(length);
    if (n == 0) return {};
    ComplexBuffer out(n);
    analyticUnscaled(x, n, out);  // its spectrum buffer is freed for the phases to take
    Signal phase(length);
    const double scale = 1.0 / n;
    forRanges(length, [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) phase[k] = std::atan2(out[k][1] * scale, out[k][0] * scale);
    });
    return phase;
}

void prepareConvolution(std::size_t lenA, std::size_t lenB) {
    const int N = convolutionSize(lenA, lenB);
    if (N == 0) return;
    if (realPathIsFast(N)) {
        planFor(Kind::RealToComplex, N);
        planFor(Kind::ComplexToReal, N);
    } else {
        planFor(Kind::Forward, N);
        planFor(Kind::Backward, N);
    }
}

std::size_t trimPlanCache(std::size_t budgetBytes) {
    std::vector<PlanHandle> released;
    std::size_t left = 0;
    {
        std::lock_guard<std::mutex> lock(cacheMutex());
        PlanCache& cache = planCache();
        while (cache.bytes > budgetBytes && !cache.plans.empty()) {
            auto oldest = cache.plans.begin();
            for (auto it = cache.plans.begin(); it != cache.plans.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse) oldest = it;
            cache.bytes -= oldest->second.bytes;
            released.push_back(std::move(oldest->second.plan));
            cache.plans.erase(oldest);
        }
        left = cache.bytes;
    }
    // Dropped here, outside the cache's lock: the last holder of a plan destroys it under
    // the planner's.
    released.clear();
    return left;
}

double planningSeconds() { return static_cast<double>(planningNanoseconds().load()) * 1e-9; }

PlanBudget::~PlanBudget() {
    try {
        trimPlanCache();
    } catch (...) {
        // Out of memory while releasing memory: the plans stay until the next trim.
    }
}

}  // namespace dsp
