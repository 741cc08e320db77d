// Extraction-point search, block-convolution evaluation on all cores against full
// rebuilds, on a 10 s 48 kHz exponential-sweep capture. Every time is also reported
// in units of U = one fftConvolve(response, inverse filter, Full) measured in the same
// run (counter "in_U"), since absolute times drift on shared machines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dsp/Cores.h"
#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/Sweep.h"
#include "tests/support/TestSignals.h"

namespace {

constexpr double kRate = 48000.0;

// Builds one synthetic measurement per process: a 10 s sweep, a capture of it through a 0.1 s
// cabinet IR, the sweep's inverse filter, and the deconvolved, low-passed raw IR whose
// largest-magnitude sample index is kept in `peak`.
struct Fixture {
    std::vector<double> sweep, response, inverse, raw;
    long peak = 0;
    Fixture() {
        sweep = testsignals::makeEss(kRate, 10.0, 20.0, 20000.0, 480, 0, 24000);
        response = testsignals::peakNormalised(
            testsignals::makeCapture(sweep, testsignals::makeCabinetIr(kRate, 0.1), 300, 70.0, 3, 24000));
        inverse = dsp::makeEssInverse(sweep, kRate).inverse;
        raw = dsp::applyMinLpfImpl(
            testsignals::peakNormalised(dsp::fftConvolve(response, inverse, dsp::ConvMode::Full)), kRate);
        // max_element with the |a| < |b| comparison returns the first sample of greatest
        // magnitude; subtracting begin() turns that iterator into an index.
        peak = std::max_element(raw.begin(), raw.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) -
               raw.begin();
        // The sweep is peak-normalised only after the inverse filter was derived from it, so the
        // inverse keeps the unnormalised sweep's scale while searchMargin receives the normalised
        // sweep.
        sweep = testsignals::peakNormalised(sweep);
    }
    // A 4096-sample window of raw beginning m samples before the peak, zero-padded past the end;
    // with peak 24500 and m 600 it starts at 23900, but with peak 300 the start clamps to 0, so
    // the peak then sits at 300 rather than 600.
    std::vector<double> candidate(int m) const {
        std::vector<double> x(4096, 0.0);
        const long start = std::max<long>(peak - m, 0);
        for (long i = 0; i < 4096 && start + i < static_cast<long>(raw.size()); ++i)
            x[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(start + i)];
        return x;
    }
};

// Function-local static, so the fixture is built on first use and shared by every benchmark; the
// callers reach it before their timed loops, so construction time never enters a measurement.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of five, so the unit is not inflated by a momentary stall.
double unitSeconds() {
    // Computed once per process, so every benchmark divides by the same U.
    static const double u = [] {
        const Fixture& f = fixture();
        // Starts huge so the first measured time always replaces it.
        double best = 1e300;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(dsp::fftConvolve(f.response, f.inverse, dsp::ConvMode::Full));
            best = std::min(best, seconds(std::chrono::steady_clock::now() - t0));
        }
        return best;
    }();
    return u;
}

template <typename Body>
void runInUnits(benchmark::State& state, Body body) {
    const double u = unitSeconds();
    double total = 0.0;
    // Each iteration is timed by hand with steady_clock and the sum is divided by the iteration
    // count and by U; 0.6 s over 3 iterations with U = 0.05 s gives in_U = 4.
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        total += seconds(std::chrono::steady_clock::now() - t0);
    }
    state.counters["in_U"] = total / static_cast<double>(state.iterations()) / u;
    state.counters["U_ms"] = u * 1000.0;
}

void searchWith(benchmark::State& state, dsp::MarginEvaluation evaluation) {
    const Fixture& f = fixture();
    int margin = 0;
    runInUnits(state, [&] {
        // The candidate lambda builds each window on demand from the fixture; only the margin from
        // the last iteration is reported.
        margin = dsp::searchMargin([&](int m) { return f.candidate(m); }, kRate, f.sweep, f.response, 8, 4.0, -6.0, 0,
                                   600, {}, false, evaluation)
                     .margin;
    });
    state.counters["margin"] = margin;
}

void BM_UnitConvolution(benchmark::State& state) {
    const Fixture& f = fixture();
    runInUnits(state, [&] { benchmark::DoNotOptimize(dsp::fftConvolve(f.response, f.inverse, dsp::ConvMode::Full)); });
}
void BM_SearchFast(benchmark::State& state) { searchWith(state, dsp::MarginEvaluation::Fast); }
void BM_SearchPlain(benchmark::State& state) { searchWith(state, dsp::MarginEvaluation::Plain); }

// Fixed iteration counts replace the library's automatic choice, so in_U is the mean over exactly
// 5, 3 and 1 runs respectively.
BENCHMARK(BM_UnitConvolution)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchFast)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchPlain)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
