#include "dsp/Fft.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace {

using dsp::Signal;
using dsp::Spectrum;

constexpr double kPi = 3.14159265358979323846;
// Direct sums over at most a few hundred terms of O(1) values agree with FFTW to ~1e-13.
constexpr double kTol = 1e-9;

Spectrum directDft(const Spectrum& x, bool inverse) {
    const size_t n = x.size();
    Spectrum y(n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> acc = 0.0;
        for (size_t j = 0; j < n; ++j) {
            const double phase = sign * 2.0 * kPi * static_cast<double>((j * k) % n) / n;
            acc += x[j] * std::complex<double>(std::cos(phase), std::sin(phase));
        }
        y[k] = inverse ? acc / static_cast<double>(n) : acc;
    }
    return y;
}

Signal directConvolution(const Signal& a, const Signal& b) {
    Signal y(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) y[i + j] += a[i] * b[j];
    return y;
}

Signal randomSignal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Signal x(n);
    for (auto& v : x) v = u(rng);
    return x;
}

Spectrum randomSpectrum(size_t n, unsigned seed) {
    const Signal re = randomSignal(n, seed), im = randomSignal(n, seed + 1000);
    Spectrum x(n);
    for (size_t i = 0; i < n; ++i) x[i] = {re[i], im[i]};
    return x;
}

// Powers of two, odd, prime and 1.
const int kLengths[] = {1, 2, 3, 7, 8, 12, 15, 16, 97, 100, 127, 128, 257};

TEST(Fft, MatchesDirectDftBothWaysAtEveryLength) {
    for (int n : kLengths) {
        const Spectrum x = randomSpectrum(n, 10 + n);
        for (bool inverse : {false, true}) {
            const Spectrum got = dsp::fft(x, inverse);
            const Spectrum want = directDft(x, inverse);
            ASSERT_EQ(got.size(), want.size()) << "n=" << n;
            for (int k = 0; k < n; ++k)
                EXPECT_LT(std::abs(got[k] - want[k]), kTol) << "n=" << n << " inverse=" << inverse << " k=" << k;
        }
    }
    EXPECT_TRUE(dsp::fft({}, false).empty());
}

TEST(Fft, RoundTripRestoresInput) {
    for (int n : {1, 1000, 1023, 4096, 4099}) {
        const Spectrum x = randomSpectrum(n, n);
        const Spectrum back = dsp::fft(dsp::fft(x, false), true);
        for (int k = 0; k < n; ++k) ASSERT_LT(std::abs(back[k] - x[k]), 1e-12) << "n=" << n;
    }
}

TEST(Fft, ImpulseGivesOnes) {
    for (int n : {12, 16}) {
        Spectrum x(n, 0.0);
        x[0] = 1.0;
        for (const auto& v : dsp::fft(x, false)) EXPECT_LT(std::abs(v - 1.0), 1e-15) << "n=" << n;
    }
}

TEST(Fft, Radix2IsInPlaceAndUnscaled) {
    for (int n : {2, 8, 64, 1024}) {
        const Spectrum x = randomSpectrum(n, 3 * n);
        Spectrum y = x;
        dsp::radix2FFT(y, false);
        const Spectrum want = directDft(x, false);
        for (int k = 0; k < n; ++k) ASSERT_LT(std::abs(y[k] - want[k]), kTol * n) << "n=" << n;
        dsp::radix2FFT(y, true);  // unscaled: n times the input
        for (int k = 0; k < n; ++k) ASSERT_LT(std::abs(y[k] - x[k] * static_cast<double>(n)), kTol * n);
    }
    Spectrum one{{2.0, -1.0}}, none;
    dsp::radix2FFT(one, true);
    dsp::radix2FFT(none, false);
    EXPECT_EQ(one[0], std::complex<double>(2.0, -1.0));
    EXPECT_TRUE(none.empty());
}

TEST(Rfft, HalfSpectrumOfCutOrPaddedInput) {
    const Signal x = randomSignal(8, 5);
    struct Row { int n; size_t bins; };
    for (Row row : {Row{0, 5}, Row{8, 5}, Row{16, 9}, Row{4, 3}, Row{7, 4}, Row{1, 1}, Row{17, 9}, Row{34, 18}}) {
        const int n = row.n < 1 ? 8 : row.n;
        Spectrum padded(n, 0.0);
        for (int j = 0; j < std::min<int>(n, 8); ++j) padded[j] = x[j];
        const Spectrum want = directDft(padded, false);
        const Spectrum got = dsp::rfft(x, row.n);
        ASSERT_EQ(got.size(), row.bins) << "n=" << row.n;
        for (size_t k = 0; k < got.size(); ++k) EXPECT_LT(std::abs(got[k] - want[k]), kTol) << "n=" << row.n;
    }
}

TEST(Irfft, RoundTripAndBinRules) {
    for (int n : {1, 2, 7, 8, 97, 128}) {
        const Signal x = randomSignal(n, 77 + n);
        const Signal back = dsp::irfft(dsp::rfft(x, n), n);
        ASSERT_EQ(back.size(), static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) EXPECT_LT(std::abs(back[j] - x[j]), 1e-12) << "n=" << n;
    }
    // Against the full-spectrum definition: Hermitian extension, real part of the scaled
    // inverse. Imaginary DC/Nyquist parts and bins beyond n/2 must not matter; missing bins are 0.
    // 34 and 17 have a large prime factor, which takes the complex route.
    for (int n : {8, 9, 17, 34}) {
        const Spectrum X = randomSpectrum(n / 2 + 4, 40 + n);  // longer than n/2 + 1
        Spectrum full(n, 0.0);
        for (int k = 0; k <= n / 2; ++k) full[k] = X[k];
        for (int k = n / 2 + 1; k < n; ++k) full[k] = std::conj(full[n - k]);
        const Spectrum want = directDft(full, true);
        const Signal got = dsp::irfft(X, n);
        for (int j = 0; j < n; ++j) EXPECT_LT(std::abs(got[j] - want[j].real()), kTol) << "n=" << n;

        const Spectrum shortX(X.begin(), X.begin() + 2);
        Spectrum fullShort(n, 0.0);
        fullShort[0] = shortX[0];
        fullShort[1] = shortX[1];
        fullShort[n - 1] = std::conj(shortX[1]);
        const Spectrum wantShort = directDft(fullShort, true);
        const Signal gotShort = dsp::irfft(shortX, n);
        for (int j = 0; j < n; ++j) EXPECT_LT(std::abs(gotShort[j] - wantShort[j].real()), kTol);
    }
}

TEST(RfftFreq, BinFrequencies) {
    const Signal f = dsp::rfftFreq(8, 1.0 / 48000.0);
    const Signal want{0, 6000, 12000, 18000, 24000};
    ASSERT_EQ(f.size(), want.size());
    for (size_t k = 0; k < f.size(); ++k) EXPECT_NEAR(f[k], want[k], 1e-9);
    EXPECT_EQ(dsp::rfftFreq(7, 0.5).size(), 4u);
}

TEST(FftConvolve, MatchesDirectSumInBothModes) {
    struct Row { size_t na, nb; };
    for (Row r : {Row{1, 1}, Row{1, 9}, Row{9, 1}, Row{3, 3}, Row{17, 5}, Row{5, 17}, Row{100, 31},
                  Row{128, 128}, Row{97, 64}}) {
        const Signal a = randomSignal(r.na, 1 + r.na), b = randomSignal(r.nb, 500 + r.nb);
        const Signal want = directConvolution(a, b);
        const Signal full = dsp::fftConvolve(a, b, dsp::ConvMode::Full);
        ASSERT_EQ(full.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(full[i], want[i], kTol) << r.na << "x" << r.nb;
        const Signal same = dsp::fftConvolve(a, b, dsp::ConvMode::Same);
        ASSERT_EQ(same.size(), a.size());
        const size_t start = (r.nb - 1) / 2;
        for (size_t i = 0; i < same.size(); ++i) EXPECT_NEAR(same[i], want[start + i], kTol) << r.na << "x" << r.nb;
    }
}

TEST(FftConvolve, SmallExampleAndEmptyOperands) {
    const Signal a{1, 2, 3}, b{0, 1, 0.5};
    const Signal full = dsp::fftConvolve(a, b, dsp::ConvMode::Full);
    const Signal wantFull{0, 1, 2.5, 4, 1.5};
    ASSERT_EQ(full.size(), wantFull.size());
    for (size_t i = 0; i < full.size(); ++i) EXPECT_NEAR(full[i], wantFull[i], 1e-12);
    const Signal same = dsp::fftConvolve(a, b, static_cast<dsp::ConvMode>(7));  // non-zero acts as Same
    const Signal wantSame{1, 2.5, 4};
    ASSERT_EQ(same.size(), wantSame.size());
    for (size_t i = 0; i < same.size(); ++i) EXPECT_NEAR(same[i], wantSame[i], 1e-12);
    EXPECT_TRUE(dsp::fftConvolve({}, b, dsp::ConvMode::Full).empty());
    EXPECT_TRUE(dsp::fftConvolve(a, {}, dsp::ConvMode::Same).empty());
}

TEST(Hilbert, WholePeriodCosineGivesComplexExponential) {
    for (int n : {64, 63, 100}) {
        Signal x(n);
        for (int j = 0; j < n; ++j) x[j] = std::cos(2.0 * kPi * 5.0 * j / n);
        const Spectrum z = dsp::hilbert(x);
        ASSERT_EQ(z.size(), static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            EXPECT_NEAR(z[j].real(), x[j], 1e-12) << "n=" << n;
            EXPECT_NEAR(z[j].imag(), std::sin(2.0 * kPi * 5.0 * j / n), 1e-12) << "n=" << n;
            EXPECT_NEAR(std::abs(z[j]), 1.0, 1e-12) << "n=" << n;
        }
    }
}

TEST(Hilbert, MatchesWeightedSpectrumDefinition) {
    for (int n : {1, 2, 7, 8, 31}) {
        const Signal x = randomSignal(n, 900 + n);
        Spectrum X = directDft(Spectrum(x.begin(), x.end()), false);
        for (int k = 1; k < n; ++k) {
            const double w = (n % 2 == 0 && k == n / 2) ? 1.0 : (k < (n + 1) / 2 ? 2.0 : 0.0);
            X[k] *= w;
        }
        const Spectrum want = directDft(X, true);
        const Spectrum got = dsp::hilbert(x);
        for (int j = 0; j < n; ++j) EXPECT_LT(std::abs(got[j] - want[j]), kTol) << "n=" << n;
    }
}

// The envelope through a real inverse transform is the analytic signal's magnitude, also at
// odd lengths (no Nyquist bin) and at a length whose real path is not taken (an odd one with
// a large prime factor).
TEST(Hilbert, EnvelopeMatchesAnalyticMagnitude) {
    for (int n : {1, 2, 7, 8, 31, 1000, 10007 * 3}) {
        const Signal x = randomSignal(n, 40 + n);
        const Spectrum z = dsp::hilbert(x);
        const Signal e = dsp::hilbertEnvelope(x);
        ASSERT_EQ(e.size(), z.size());
        for (int j = 0; j < n; ++j) EXPECT_NEAR(e[j], std::abs(z[j]), 1e-12) << "n=" << n << " j=" << j;
    }
    EXPECT_TRUE(dsp::hilbertEnvelope({}).empty());
}

// The phase read without hilbert's copies is atan2 of hilbert's own samples, bit for bit,
// on both transform paths (real for smooth or even lengths, complex for the others).
TEST(Hilbert, AnalyticPhaseIsTheAnalyticSignalsPhaseBitForBit) {
    for (int n : {1, 2, 7, 8, 1001, 4800, 10007 * 3}) {
        const Signal x = randomSignal(n, 60 + n);
        const Spectrum z = dsp::hilbert(x);
        Signal want(z.size());
        for (size_t j = 0; j < z.size(); ++j) want[j] = std::atan2(z[j].imag(), z[j].real());
        EXPECT_EQ(dsp::analyticPhase(x.data(), x.size()), want) << "n=" << n;
    }
    EXPECT_TRUE(dsp::analyticPhase(nullptr, 0).empty());
}

// Convolving with a spectrum made ahead of time gives fftConvolve's very bits, in both
// modes, and a full convolution the same bits with the operands either way round.
TEST(FftConvolve, WithSpectrumMadeAheadIsBitIdentical) {
    struct Row { size_t na, nb; };
    for (Row r : {Row{1, 1}, Row{17, 5}, Row{5, 17}, Row{1000, 2049}, Row{4801, 333}}) {
        const Signal a = randomSignal(r.na, 7 + r.na), b = randomSignal(r.nb, 70 + r.nb);
        const int n = dsp::convolutionSize(a.size(), b.size());
        const Spectrum A = dsp::rfft(a, n), B = dsp::rfft(b, n);
        for (auto mode : {dsp::ConvMode::Full, dsp::ConvMode::Same})
            EXPECT_EQ(dsp::fftConvolveWithSpectrum(a, B, b.size(), mode), dsp::fftConvolve(a, b, mode))
                << r.na << "x" << r.nb;
        EXPECT_EQ(dsp::fftConvolveWithSpectrum(b, A, a.size()), dsp::fftConvolve(a, b)) << r.na << "x" << r.nb;
    }
    EXPECT_THROW(dsp::fftConvolveWithSpectrum(Signal(100, 1.0), Spectrum(3), 100), std::invalid_argument);
}

// Plans are made on first use of a length; threads meeting new lengths at once must each
// get correct results (run under -DTESSIVO_SANITIZE=thread to see races, if any).
TEST(Fft, ConcurrentCallsAtNewLengths) {
    const int lengths[] = {331, 332, 333, 334, 335, 336, 337, 338};
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n : lengths) {
                const int len = n + 11 * t;
                const Signal x = randomSignal(len, 7 * t + n);
                const Signal back = dsp::irfft(dsp::rfft(x, len), len);
                const Spectrum z = dsp::fft(dsp::fft(Spectrum(x.begin(), x.end()), false), true);
                for (int j = 0; j < len; ++j)
                    if (std::abs(back[j] - x[j]) > 1e-12 || std::abs(z[j] - x[j]) > 1e-12) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// Released plans come back on demand with the same results; the least recently used go
// first; and a plan released while other threads run it stays valid until they finish.
TEST(Fft, PlanCacheTrimKeepsResultsAndRunningPlans) {
    const Signal a = randomSignal(30001, 5), b = randomSignal(7001, 6);
    const Signal c = randomSignal(20011, 8), d = randomSignal(3001, 9);
    const Signal ab = dsp::fftConvolve(a, b);
    EXPECT_EQ(dsp::trimPlanCache(0), 0u);
    // Released plans are made again, and the time that takes is counted; kept ones are not.
    const double planningBefore = dsp::planningSeconds();
    EXPECT_EQ(dsp::fftConvolve(a, b), ab);
    const double planningAfter = dsp::planningSeconds();
    EXPECT_GT(planningAfter, planningBefore);
    EXPECT_EQ(dsp::fftConvolve(a, b), ab);
    EXPECT_EQ(dsp::planningSeconds(), planningAfter);

    // ab's size, then cd's: a budget of cd's two plans (16 bytes a point each) keeps them.
    const Signal cd = dsp::fftConvolve(c, d);
    const std::size_t cdPlans = 2 * 16 * static_cast<std::size_t>(dsp::convolutionSize(c.size(), d.size()));
    ASSERT_NE(dsp::convolutionSize(a.size(), b.size()), dsp::convolutionSize(c.size(), d.size()));
    EXPECT_EQ(dsp::trimPlanCache(cdPlans), cdPlans);

    std::atomic<bool> stop{false};
    std::thread trimmer([&] {
        while (!stop) dsp::trimPlanCache(0);
    });
    int differing = 0;
    for (int i = 0; i < 20; ++i) differing += (dsp::fftConvolve(a, b) != ab) + (dsp::fftConvolve(c, d) != cd);
    stop = true;
    trimmer.join();
    EXPECT_EQ(differing, 0);
}

}  // namespace
