// Transform, convolution and minimum-phase design costs. Compare within one run (the
// machines are shared): rfft against fft of the same size, a prime size against its
// power-of-two neighbours, cached low-pass calls against the first design.
#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/Windows.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr int kPrimeSize = 1000003;  // large, prime: no power-of-two shortcut

dsp::Signal noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    dsp::Signal x(n);
    for (auto& v : x) v = u(rng);
    return x;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int p = 16; p <= 21; ++p) b->Arg(1 << p);
    b->Arg(kPrimeSize);
    b->Unit(benchmark::kMillisecond);
}

void BM_Fft(benchmark::State& state) {
    const dsp::Signal re = noise(state.range(0), 1);
    const dsp::Spectrum x(re.begin(), re.end());
    for (auto _ : state) benchmark::DoNotOptimize(dsp::fft(x, false));
}
BENCHMARK(BM_Fft)->Apply(sizes);

void BM_Rfft(benchmark::State& state) {
    const dsp::Signal x = noise(state.range(0), 2);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::rfft(x, 0));
}
BENCHMARK(BM_Rfft)->Apply(sizes);

void BM_Irfft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const dsp::Spectrum X = dsp::rfft(noise(n, 3), n);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::irfft(X, n));
}
BENCHMARK(BM_Irfft)->Apply(sizes);

// A 10 s signal with a 10 s filter at 48 kHz (959,999 output samples).
void BM_FftConvolve10s(benchmark::State& state) {
    const dsp::Signal a = noise(480000, 4), b = noise(480000, 5);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::fftConvolve(a, b, dsp::ConvMode::Full));
}
BENCHMARK(BM_FftConvolve10s)->Unit(benchmark::kMillisecond);

// The design the low-pass does on its first call at a new rate (1,048,576-point transforms).
void BM_MinimumPhaseDesign(benchmark::State& state) {
    const dsp::Signal taps = dsp::firwinLowpass(4097, 22000.0 / 24000.0);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::minimumPhaseHomomorphic(taps, true, 0));
}
BENCHMARK(BM_MinimumPhaseDesign)->Unit(benchmark::kMillisecond);

// Cached low-pass of a 10 s signal at 48 kHz: the kernel is designed once before timing.
void BM_MinLpfCached10s(benchmark::State& state) {
    const dsp::Signal x = noise(480000, 6);
    dsp::applyMinLpf(x, 48000.0);
    for (auto _ : state) benchmark::DoNotOptimize(dsp::applyMinLpf(x, 48000.0));
}
BENCHMARK(BM_MinLpfCached10s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
