#pragma once
// Minimum-phase conversion, the 22 kHz minimum-phase low-pass and the IR fades.
//
// Conventions
// - Signals are vectors of double; lengths in samples, sample rates in Hz, fade-outs in ms.
// - `applyMinLpf` convolves in mode Same with a 2049-tap kernel, so its output is advanced
//   by 1024 samples against causal filtering (output[k] = full[k + 1024]) and keeps the
//   length of its input.
// - The low-pass kernel is designed once per sample rate (exact double key) and kept in a
//   process-wide cache until the program ends; the kernels of 44.1, 48, 88.2, 96, 176.4
//   and 192 kHz are designed when the program is built and enter the cache on first use.
//   One mutex guards the cache; the first caller for another rate designs the kernel
//   outside it, callers for the same rate meanwhile wait for that design, and the
//   convolutions of different threads run concurrently. `MinLpfPrefetch` starts a design
//   early on a thread of its own. The kernel's spectrum at the last transform size used
//   is kept too (under a mutex of its own), for the next signal of that length. Everything
//   else here touches no shared state.
// - Nothing here throws on its own account.
#include <complex>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace dsp {

// Cepstral (homomorphic) minimum-phase version of the FIR h. nFft <= 0 picks the transform
// size automatically (2^ceil(log2(2 (N - 1) / 0.01)); 1,048,576 for 4097 taps); any size
// below N is raised to N. With half the magnitude response is the square root of h's (dB
// halved) and the result has floor(N/2) + N mod 2 taps; otherwise it follows h's and has N.
std::vector<double> minimumPhaseHomomorphic(const std::vector<double>& h, bool half, int nFft);

// 22 kHz minimum-phase low-pass (4097-tap Blackman FIR halved into 2049 minimum-phase taps),
// output as long as x and advanced by 1024 samples. The cut-off is not limited, so at rates
// of 44 kHz or less it sits at or above Nyquist.
std::vector<double> applyMinLpf(const std::vector<double>& x, double sampleRate);
std::vector<double> applyMinLpfImpl(const std::vector<double>& x, double sampleRate);

// The low-pass kernel for sampleRate, designed afresh (4097-tap Blackman FIR at 22 kHz,
// halved to 2049 minimum-phase taps); the cache holds exactly these values, designed on
// first use or, for the common rates, when the program was built.
std::vector<double> designMinLpfKernel(double sampleRate);
// applyMinLpfImpl(normalised(fftConvolve(a, b, Full)), sampleRate), bit for bit, with the
// work that does not need b (a's spectrum, the low-pass kernel's spectrum, the plans)
// started on a thread of its own at construction: a caller builds b meanwhile. That
// thread hands over a's spectrum as soon as the convolution's own plans exist. b must
// have lengthB samples. The destructor waits for that thread; `a` must outlive it.
class LowpassedConvolution {
public:
    LowpassedConvolution(const std::vector<double>& a, std::size_t lengthB, double sampleRate);
    ~LowpassedConvolution();
    LowpassedConvolution(const LowpassedConvolution&) = delete;
    LowpassedConvolution& operator=(const LowpassedConvolution&) = delete;
    // Call once.
    std::vector<double> operator()(const std::vector<double>& b);
    // Ready once the thread's work is done (invalid when there is none): work that can
    // wait may start then instead of taking a core from it.
    std::shared_future<void> preparation() const { return prepared_; }

private:
    const std::vector<double>& a_;
    std::size_t lengthB_;
    double sampleRate_;
    std::promise<std::vector<std::complex<double>>> spectrumPromise_;
    std::future<std::vector<std::complex<double>>> spectrumA_;
    std::shared_future<void> prepared_;  // the whole of the thread's work, the low-pass included
};
// Number of sample rates whose low-pass kernel has been designed (or is being designed)
// so far in this process.
std::size_t minLpfCachedKernelCount();

// Starts designing the low-pass kernel for sampleRate on a thread of its own, unless it is
// cached or under way, so that it is ready when the first low-pass call needs it; the
// kernel is the one `applyMinLpf` would design. The destructor waits for that thread.
// Holding one for the length of a job overlaps the design with the job's first steps.
class MinLpfPrefetch {
public:
    explicit MinLpfPrefetch(double sampleRate);
    ~MinLpfPrefetch();
    MinLpfPrefetch(const MinLpfPrefetch&) = delete;
    MinLpfPrefetch& operator=(const MinLpfPrefetch&) = delete;

private:
    std::thread worker_;
};

// Peak-normalises ir, ramps its first fadeInSmp samples in (sample k scaled by k/fadeInSmp),
// applies a raised-cosine fade-out of (int)(sampleRate * fadeOutMs / 1000) samples centred
// where the 5-tap-smoothed envelope first falls below -60 dB (or ending at the last sample
// when there is no usable such point), and peak-normalises again. A silent IR stays silent.
std::vector<double> applyFades(std::vector<double> ir, int fadeInSmp, double sampleRate,
                               double fadeOutMs);
std::vector<double> applyFadesImpl(std::vector<double> ir, int fadeInSmp, double sampleRate,
                                   double fadeOutMs);

}  // namespace dsp
