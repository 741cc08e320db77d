#pragma once
// Transforms and fast convolution over plain vectors.
//
// Conventions
// - Forward transform X[k] = sum_j x[j] e^(-2 pi i jk/n), unscaled. The inverse uses
//   e^(+2 pi i jk/n); `fft` scales its inverse by 1/n (forward then inverse restores the
//   input), `radix2FFT` leaves its inverse unscaled.
// - Half spectrum of a real signal of n samples: floor(n/2) + 1 bins, bin k at
//   k / (n d) Hz for sample spacing d seconds (`rfftFreq`).
// - Any length works (powers of two, odd, prime, 1). Every function except `radix2FFT`
//   takes its inputs by const reference and returns a freshly allocated vector.
// - Arithmetic is FFTW's (double precision). Plans are made once per (kind, length) under
//   one process-wide mutex and kept for later calls until `trimPlanCache` releases them;
//   a call whose plan exists does not wait while another length is being planned.
//   Executing plans uses FFTW's new-array calls, which are thread-safe, so every function
//   here may run on any thread concurrently. The first call at a new length pays for
//   planning (FFTW_ESTIMATE: microseconds for short lengths, tens of milliseconds at a
//   million points).
#include <complex>
#include <cstddef>
#include <future>
#include <vector>

namespace dsp {

using Signal = std::vector<double>;
using Spectrum = std::vector<std::complex<double>>;

// Full: the whole linear convolution, len(a) + len(b) - 1 samples.
// Same: the centred part of it with the length of the first operand, starting at
// floor((len(b) - 1) / 2). Any value other than Full behaves as Same.
enum class ConvMode { Full = 0, Same = 1 };

// Complex DFT of any length; the inverse is scaled by 1/n. Empty in, empty out.
Spectrum fft(const Spectrum& x, bool inverse);

// In-place complex DFT for power-of-two lengths (lengths 0 and 1 are left unchanged);
// the inverse is not scaled. Other lengths are transformed correctly too.
void radix2FFT(Spectrum& x, bool inverse);

// First floor(n/2) + 1 bins of the forward transform of x cut or zero-padded to n samples;
// n < 1 means n = len(x). An empty x with n < 1 gives an empty spectrum.
Spectrum rfft(const Signal& x, int n);

// Real signal of n samples whose half spectrum is X: bins of X beyond floor(n/2) are
// ignored, missing bins count as zero, the imaginary parts of bin 0 and of the Nyquist bin
// do not contribute. Scaled by 1/n, so irfft(rfft(x, n), n) restores x. n < 1 gives empty.
Signal irfft(const Spectrum& X, int n);

// floor(n/2) + 1 bin frequencies k / (d n); empty for n < 1.
Signal rfftFreq(int n, double d);

// Linear convolution a * b through real transforms padded to a 2^a 3^b 5^c 7^d size.
// Empty when either operand is empty.
Signal fftConvolve(const Signal& a, const Signal& b, ConvMode mode = ConvMode::Full);

// Transform size of `fftConvolve` for operands of lengths lenA and lenB (both >= 1); 0 when
// the convolution is too long for one transform.
int convolutionSize(std::size_t lenA, std::size_t lenB);

// fftConvolve(a, b, mode), bit for bit, from b's half spectrum B = rfft(b, N) at
// N = convolutionSize(len a, lenB), made ahead of time or kept for several convolutions.
Signal fftConvolveWithSpectrum(const Signal& a, const Spectrum& B, std::size_t lenB,
                               ConvMode mode = ConvMode::Full);
// The same with B still being made on another thread: a is transformed before B is waited for.
Signal fftConvolveWithSpectrum(const Signal& a, std::future<Spectrum> B, std::size_t lenB,
                               ConvMode mode = ConvMode::Full);

// The Hilbert transform of x, the imaginary part of hilbert(x) to rounding, through a real
// inverse transform instead of a complex one. Empty in, empty out.
Signal hilbertTransform(const Signal& x);

// |hilbert(x)|, the envelope, to rounding: the magnitude of x + i hilbertTransform(x).
Signal hilbertEnvelope(const Signal& x);

// Analytic signal (frequency-domain method): real part x, imaginary part its Hilbert
// transform; its magnitude is the envelope. Empty in, empty out.
Spectrum hilbert(const Signal& x);

// atan2(imaginary, real) of every sample of hilbert(x[0 .. n)), bit for bit, without the
// analytic signal's own copy: a sweep's phase, read on a first job's critical path, where
// fresh memory is slow. Empty for n = 0.
Signal analyticPhase(const double* x, std::size_t n);

// Plans a job may keep for the jobs after it, by the estimate `trimPlanCache` uses:
// about the plans of two jobs on 10 s captures at 48 kHz.
constexpr std::size_t kPlanCacheBudget = 256u << 20;

// Releases the least recently used plans until the kept ones' estimated memory (16 bytes
// per point) is at most budgetBytes, and returns that estimate. A plan costs about as
// much memory as a signal of its length, so a batch of long captures of many lengths
// would otherwise keep every length's plans; every job holds a `PlanBudget`. A
// released plan still running on another thread is destroyed when it finishes, and a
// later call at its length plans it again (the same plan: results do not change).
std::size_t trimPlanCache(std::size_t budgetBytes = kPlanCacheBudget);

// Holds the plan cache to its budget around a job: trims it when made and when destroyed,
// so that neither the job nor the time after it keeps earlier lengths' plans.
class PlanBudget {
public:
    PlanBudget() { trimPlanCache(); }
    ~PlanBudget();
    PlanBudget(const PlanBudget&) = delete;
    PlanBudget& operator=(const PlanBudget&) = delete;
};

// Time spent making transform plans so far in this process, on all threads, in seconds.
// Benchmarks report it: on a first job it is a large share, set by the capture's lengths.
double planningSeconds();

// Makes (and keeps) the plans that `fftConvolve` of operands of lengths lenA and lenB
// will use, so that a later call does not pay for planning; a thread can do this ahead
// of time. Results of the transforms do not depend on it.
void prepareConvolution(std::size_t lenA, std::size_t lenB);

}  // namespace dsp
