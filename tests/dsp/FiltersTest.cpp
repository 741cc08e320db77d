#include "dsp/Filters.h"
#include "dsp/Signal.h"

#include "dsp/Fft.h"
#include "dsp/Windows.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using Vec = std::vector<double>;

size_t peakIndex(const Vec& v) {
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
    return best;
}

double maxAbs(const Vec& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Magnitude response in dB on a dense grid (half spectrum of a long transform).
Vec responseDb(const Vec& h, int n) {
    const dsp::Spectrum H = dsp::rfft(h, n);
    Vec db(H.size());
    for (size_t k = 0; k < H.size(); ++k) db[k] = 20.0 * std::log10(std::abs(H[k]) + 1e-300);
    return db;
}

TEST(MinimumPhase, LowpassKernelHalvesTheResponseAndSitsAtTheFront) {
    const Vec fir = dsp::firwinLowpass(4097, 22000.0 / 24000.0);
    const Vec kernel = dsp::minimumPhaseHomomorphic(fir, true, 0);
    ASSERT_EQ(kernel.size(), 2049u);

    EXPECT_LT(peakIndex(kernel), 10u);
    double total = 0, front = 0;
    for (size_t i = 0; i < kernel.size(); ++i) {
        total += kernel[i] * kernel[i];
        if (i < 64) front += kernel[i] * kernel[i];
    }
    EXPECT_GT(front / total, 0.98);  // 64 of 2049 taps

    // 48 kHz grid, 65536 points: bin spacing 0.73 Hz.
    const int n = 65536;
    const Vec firDb = responseDb(fir, n), minDb = responseDb(kernel, n);
    const double binHz = 48000.0 / n;
    for (size_t k = 0; k < firDb.size(); ++k) {
        const double f = k * binHz;
        if (f <= 20000.0) {
            ASSERT_NEAR(minDb[k], 0.5 * firDb[k], 0.01) << f << " Hz";  // pass band, both near 0 dB
        } else if (f >= 23500.0) {
            // Deep stop band: about half the FIR's attenuation; the 1e-7 floor limits how deep.
            ASSERT_LT(minDb[k], -30.0) << f << " Hz";
            if (firDb[k] > -120.0) {
                ASSERT_NEAR(minDb[k], 0.5 * firDb[k], 3.0) << f << " Hz";
            }
        }
    }
}

TEST(MinimumPhase, LengthsAndTransformSize) {
    const Vec fir = dsp::firwinLowpass(31, 0.5);
    // A transform size below N is raised to N: same result as asking for N.
    const Vec small = dsp::minimumPhaseHomomorphic(fir, false, 8);
    const Vec exact = dsp::minimumPhaseHomomorphic(fir, false, 31);
    ASSERT_EQ(small.size(), 31u);
    for (size_t i = 0; i < small.size(); ++i) EXPECT_DOUBLE_EQ(small[i], exact[i]);
    EXPECT_EQ(dsp::minimumPhaseHomomorphic(fir, true, 0).size(), 16u);
    EXPECT_EQ(dsp::minimumPhaseHomomorphic(dsp::firwinLowpass(30, 0.5), true, 0).size(), 15u);

    // Full (not halved) conversion keeps the magnitude response.
    const Vec full = dsp::minimumPhaseHomomorphic(fir, false, 0);
    ASSERT_EQ(full.size(), 31u);
    const Vec a = responseDb(fir, 1024), b = responseDb(full, 1024);
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k] > -60.0) {
            ASSERT_NEAR(b[k], a[k], 0.1) << k;
        }
}

TEST(MinLpf, ImpulseComesBackAdvancedBy1024) {
    Vec x(10000, 0.0);
    x[2000] = 1.0;
    const Vec y = dsp::applyMinLpf(x, 48000.0);
    ASSERT_EQ(y.size(), x.size());
    const size_t peak = peakIndex(y);
    EXPECT_GE(peak, 976u);
    EXPECT_LE(peak, 982u);
    // Nothing ahead of the advanced impulse: minimum phase, no pre-ringing.
    EXPECT_LT(maxAbs(Vec(y.begin(), y.begin() + 970)), 1e-9);
}

TEST(MinLpf, KernelDesignedOncePerSampleRate) {
    const Vec x(500, 0.25);
    dsp::applyMinLpf(x, 48000.0);
    const size_t afterFirst = dsp::minLpfCachedKernelCount();
    EXPECT_GE(afterFirst, 1u);
    const Vec again = dsp::applyMinLpfImpl(x, 48000.0);
    EXPECT_EQ(dsp::minLpfCachedKernelCount(), afterFirst);
    EXPECT_EQ(again.size(), x.size());

    // A rate no other test uses, so it must add exactly one entry.
    dsp::applyMinLpf(x, 96000.5);
    EXPECT_EQ(dsp::minLpfCachedKernelCount(), afterFirst + 1);
    dsp::applyMinLpf(x, 96000.5);
    EXPECT_EQ(dsp::minLpfCachedKernelCount(), afterFirst + 1);
}

// The kernels compiled in for the common rates are bit for bit what a design at run time
// gives, so a job's output does not depend on whether its rate had one.
TEST(MinLpf, BuiltInKernelsEqualTheRunTimeDesign) {
    const Vec x = [] {
        Vec v(4000, 0.0);
        for (size_t i = 0; i < v.size(); ++i) v[i] = std::cos(0.011 * static_cast<double>(i * i % 977));
        return v;
    }();
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const Vec kernel = dsp::designMinLpfKernel(rate);
        ASSERT_EQ(kernel.size(), 2049u);
        EXPECT_EQ(kernel, dsp::minimumPhaseHomomorphic(dsp::firwinLowpass(4097, 22000.0 / (0.5 * rate)), true, -1));
        EXPECT_EQ(dsp::applyMinLpf(x, rate), dsp::fftConvolve(x, kernel, dsp::ConvMode::Same));
    }
}

// The low-passed convolution with its first operand's share done on another thread gives
// the plain sequence's very bits.
TEST(MinLpf, LowpassedConvolutionEqualsThePlainSequence) {
    Vec a(6000), b(2500);
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::sin(0.003 * static_cast<double>(i * i % 5003)) * 0.7;
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::cos(0.02 * static_cast<double>(i)) * std::exp(-0.001 * i);
    for (double rate : {48000.0, 44100.0}) {
        dsp::LowpassedConvolution lowpassed(a, b.size(), rate);
        const Vec want = dsp::applyMinLpf(dsp::normalised(dsp::fftConvolve(a, b, dsp::ConvMode::Full)), rate);
        EXPECT_EQ(lowpassed(b), want) << rate;
    }
    dsp::LowpassedConvolution wrongLength(a, 10, 48000.0);
    EXPECT_THROW(wrongLength(b), std::invalid_argument);
}

// A design started ahead of time and low-pass calls arriving while it runs: every caller
// gets the kernel a plain design gives, designed once, with no race on the cache.
TEST(MinLpf, PrefetchedDesignIsSharedByConcurrentCallers) {
    const double rate = 50000.25;  // a rate no other test uses
    Vec x(3000, 0.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * static_cast<double>(i)) + (i % 7 == 0 ? 0.5 : 0.0);
    const Vec kernel = dsp::minimumPhaseHomomorphic(dsp::firwinLowpass(4097, 22000.0 / (0.5 * rate)), true, -1);
    const Vec expected = dsp::fftConvolve(x, kernel, dsp::ConvMode::Same);

    const size_t before = dsp::minLpfCachedKernelCount();
    std::vector<Vec> results(3);
    {
        dsp::MinLpfPrefetch prefetch(rate);
        dsp::MinLpfPrefetch again(rate);  // already under way: starts nothing
        std::vector<std::thread> callers;
        for (size_t t = 0; t < results.size(); ++t)
            callers.emplace_back([&, t] { results[t] = dsp::applyMinLpf(x, rate); });
        for (auto& c : callers) c.join();
    }
    EXPECT_EQ(dsp::minLpfCachedKernelCount(), before + 1);
    for (const Vec& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
