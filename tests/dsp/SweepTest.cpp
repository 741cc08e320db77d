#include "dsp/Sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/TestSignals.h"

namespace {

constexpr double kRate = 48000.0;

std::vector<double> sine(double hz, double seconds) {
    std::vector<double> x(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2.0 * testsignals::kPi * hz * i / kRate);
    return x;
}

TEST(SweepType, ClassifiesByWhichLineFitsTheFrequencyTrack) {
    struct Case {
        const char* name;
        std::vector<double> signal;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"ess 20-20k 2s", testsignals::makeEss(kRate, 2.0), "ess"},
        {"ess with leading and trailing silence",
         testsignals::makeEss(kRate, 2.0, 20.0, 20000.0, 240, 4800, 24000), "ess"},
        {"linear 20-20k 2s", testsignals::makeLinearSweep(kRate, 2.0), "linear"},
        {"ess too short to judge (0.35 s)", testsignals::makeEss(kRate, 0.35), "linear"},
        {"sine 1 kHz", sine(1000.0, 2.0), "linear"},
        // The variance floor is absolute: ln f of a low steady tone still varies by more
        // than 1e-12 across segments, so such a tone reads as exponential.
        {"sine 440 Hz", sine(440.0, 2.0), "ess"},
        {"silence", std::vector<double>(96000, 0.0), "linear"},
        {"empty", {}, "linear"},
    };
    for (const Case& c : cases) EXPECT_EQ(dsp::detectSweepType(c.signal, kRate), c.expected) << c.name;
}

// A sweep file as it is found: `before` and `after` seconds around the sweep, either
// digital silence or, with noiseDb finite, Gaussian noise that far below the sweep's peak.
std::vector<double> inSweepFile(std::vector<double> sweep, double rate, double before, double after,
                                double noiseDb, unsigned seed) {
    std::vector<double> x = testsignals::withSilence(std::move(sweep), static_cast<int>(before * rate),
                                                     static_cast<int>(after * rate));
    if (std::isfinite(noiseDb)) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> gauss(0.0, std::pow(10.0, noiseDb / 20.0));
        for (double& v : x) v += gauss(rng);
    }
    return x;
}

TEST(SweepType, TellsTheKindsApartAtEveryRateWithOrWithoutSilence) {
    struct Band {
        double f1, f2, seconds;
    };
    struct Surroundings {
        const char* name;
        double before, after, noiseDb;
    };
    const double rates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    const Surroundings surroundings[] = {
        {"bare", 0.0, 0.0, NAN},
        {"0.5 s silence before, 2 s after", 0.5, 2.0, NAN},
        {"0.5 s before, 2 s after, noise at -70 dB", 0.5, 2.0, -70.0},
    };
    unsigned seed = 1;
    for (double rate : rates) {
        std::vector<Band> bands = {{20.0, 20000.0, 1.0}, {50.0, 20000.0, 5.0}, {100.0, 10000.0, 2.0},
                                   {1000.0, 2000.0, 3.0}};
        // The band may reach up to the rate's own range.
        if (rate >= 88200.0) bands.push_back({20.0, 40000.0, 3.0});
        if (rate >= 176400.0) bands.push_back({20.0, 80000.0, 2.0});
        // One long sweep per rate: its segments each span a small part of the sweep.
        bands.push_back({20.0, 20000.0, 20.0});
        for (const Band& b : bands)
            for (const Surroundings& s : surroundings)
                for (const bool exponential : {true, false}) {
                    const std::vector<double> sweep =
                        exponential ? testsignals::makeEss(rate, b.seconds, b.f1, b.f2)
                                    : testsignals::makeLinearSweep(rate, b.seconds, b.f1, b.f2);
                    const std::vector<double> file = inSweepFile(sweep, rate, s.before, s.after, s.noiseDb, seed++);
                    EXPECT_EQ(dsp::detectSweepType(file, rate), exponential ? "ess" : "linear")
                        << rate << " Hz, " << (exponential ? "exponential " : "linear ") << b.f1 << "-" << b.f2
                        << " Hz over " << b.seconds << " s, " << s.name;
                }
    }
}

TEST(SweepRange, SpectrogramMediansAndDefaults) {
    const auto range = dsp::measureSweepRange(testsignals::makeEss(kRate, 3.0), kRate);
    // The medians look at segments a little inside both ends (about 0.1-0.25 s in),
    // which on a 3 s sweep lie near 28 Hz and 12 kHz.
    EXPECT_GT(range.first, 20.0);
    EXPECT_LT(range.first, 40.0);
    EXPECT_GT(range.second, 10000.0);
    EXPECT_LE(range.second, 20000.0);

    // Less than one second above 1 % of the peak: the defaults.
    const auto shortRange = dsp::measureSweepRange(testsignals::makeEss(kRate, 0.9, 20.0, 20000.0, 240, 0, 48000), kRate);
    EXPECT_EQ(shortRange.first, 10.0);
    EXPECT_EQ(shortRange.second, 22000.0);
}

TEST(EssInverse, MeasuresTheTrueRangeOfACleanSweep) {
    // Trailing silence must not change the range or the envelope of the active part.
    for (int silence : {0, 24000}) {
        const std::vector<double> sweep = testsignals::makeEss(kRate, 3.0, 20.0, 20000.0, 240, 2400, silence);
        const dsp::EssInverse inv = dsp::makeEssInverse(sweep, kRate);
        EXPECT_NEAR(inv.f1, 20.0, 0.05) << "silence " << silence;
        // The active part starts and ends a few tapered samples inside the sweep.
        EXPECT_NEAR(inv.f2, 20000.0, 10.0) << "silence " << silence;
        EXPECT_EQ(inv.inverse.size(), sweep.size() - static_cast<std::size_t>(inv.startIndex));
        EXPECT_EQ(dsp::essInverseLength(sweep), inv.inverse.size());
        EXPECT_GE(inv.startIndex, 2400);
        EXPECT_LT(inv.startIndex, 2400 + 240);
    }
    const dsp::SweepFrequencyFit fit = dsp::fitSweepFrequency(testsignals::makeEss(kRate, 2.0, 50.0, 10000.0), 0, 96000, kRate);
    EXPECT_NEAR(fit.slope, std::log(200.0) / 2.0, 0.001);
    EXPECT_NEAR(fit.startHz, 50.0, 0.1);
    EXPECT_NEAR(fit.endHz, 10000.0, 10.0);
}

TEST(EssInverse, MeasuresTheRangeAtEveryRate) {
    struct Case {
        double f1, f2, seconds;
    };
    const Case cases[] = {{20.0, 20000.0, 1.0}, {50.0, 20000.0, 5.0}, {100.0, 10000.0, 2.0}};
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
        for (const Case& c : cases)
            for (const double silence : {0.0, 1.0}) {
                const std::vector<double> sweep = testsignals::makeEss(
                    rate, c.seconds, c.f1, c.f2, 240, static_cast<int>(0.5 * silence * rate),
                    static_cast<int>(2.0 * silence * rate));
                const dsp::EssInverse inv = dsp::makeEssInverse(sweep, rate);
                EXPECT_NEAR(inv.f1, c.f1, 0.01 * c.f1) << rate << " Hz, " << c.f1 << "-" << c.f2 << " Hz over "
                                                        << c.seconds << " s, silence " << silence;
                EXPECT_NEAR(inv.f2, c.f2, 0.01 * c.f2) << rate << " Hz, " << c.f1 << "-" << c.f2 << " Hz over "
                                                        << c.seconds << " s, silence " << silence;
            }
}

TEST(EssInverse, EnvelopeFallsByF2OverF1AcrossTheActivePart) {
    // A constant "sweep" shows the envelope alone.
    std::vector<double> flat(1000, 0.5);
    const dsp::EssInverse inv = dsp::makeEssInverse(flat, kRate, 20.0, 20000.0);
    EXPECT_EQ(inv.f1, 20.0);
    EXPECT_EQ(inv.f2, 20000.0);
    EXPECT_NEAR(inv.inverse.front(), 1.0, 1e-12);
    EXPECT_NEAR(inv.inverse.back(), std::exp(-0.999 * std::log(1000.0)), 1e-9);

    // Given frequencies: the envelope spans the whole filter, trailing silence included.
    std::vector<double> withTail(flat);
    withTail.resize(1500, 0.0);
    const dsp::EssInverse given = dsp::makeEssInverse(withTail, kRate, 20.0, 20000.0);
    ASSERT_EQ(given.inverse.size(), 1500u);
    EXPECT_EQ(given.inverse[499], 0.0);
    EXPECT_NEAR(given.inverse[500], 1.0, 1e-12);
    EXPECT_NEAR(given.inverse[1499], std::exp(-(999.0 / 1500.0) * std::log(1000.0)), 1e-9);

    // Measured frequencies: trailing silence keeps weight 1; the fall starts at the
    // last active sample and spans only the active part.
    std::vector<double> sweepWithTail = testsignals::makeEss(kRate, 1.0, 20.0, 20000.0);
    const std::size_t activeLen = sweepWithTail.size();
    sweepWithTail.resize(activeLen + 4800, 0.0);
    const dsp::EssInverse measured = dsp::makeEssInverse(sweepWithTail, kRate);
    const dsp::EssInverse plain = dsp::makeEssInverse(std::vector<double>(sweepWithTail.begin(), sweepWithTail.begin() + activeLen), kRate);
    ASSERT_EQ(measured.inverse.size(), plain.inverse.size() + 4800);
    EXPECT_NEAR(measured.f1, plain.f1, 1e-9);
    EXPECT_NEAR(measured.f2, plain.f2, 1e-9);
    for (std::size_t i = 0; i < plain.inverse.size(); i += 997)
        EXPECT_NEAR(measured.inverse[i + 4800], plain.inverse[i], 1e-12) << i;

    // A single given frequency is ignored (both are measured).
    const dsp::EssInverse one = dsp::makeEssInverse(testsignals::makeEss(kRate, 2.0), kRate, 100.0, std::nullopt);
    EXPECT_NEAR(one.f1, 20.0, 0.1);

    EXPECT_TRUE(dsp::makeEssInverse({}, kRate).inverse.empty());
    const dsp::EssInverse zeros = dsp::makeEssInverse(std::vector<double>(64, 0.0), kRate);
    EXPECT_EQ(zeros.startIndex, 0);
    EXPECT_EQ(zeros.inverse, std::vector<double>(64, 0.0));
    EXPECT_EQ(zeros.f1, 10.0);
    EXPECT_EQ(zeros.f2, 22000.0);
}

TEST(IrLength, PowerOfTwoAtTheMinus60dBPoint) {
    struct Case {
        int length, dropAt, expected;
    };
    // An exponentially decaying tone whose envelope crosses -60 dB at dropAt
    // (dropAt 0: no decay at all).
    const Case cases[] = {{20000, 5000, 8192}, {50000, 40000, 32768}, {8000, 100, 4096},
                          {20000, 9000, 16384}, {8000, 0, 4096}};
    for (const Case& c : cases) {
        std::vector<double> ir(static_cast<std::size_t>(c.length));
        const double tau = c.dropAt > 0 ? c.dropAt / std::log(1000.0) : 1e300;
        for (int k = 0; k < c.length; ++k) ir[static_cast<std::size_t>(k)] = std::exp(-k / tau) * std::cos(0.3 * k);
        EXPECT_EQ(dsp::detectIrLength(ir, kRate, 4096, 32768, -60.0), c.expected) << "drop at " << c.dropAt;
    }
    EXPECT_EQ(dsp::detectIrLength({}, kRate, 4096, 32768, -60.0), 4096);
}

TEST(Spectrogram, SegmentsAndBins) {
    const dsp::SpectrogramResult sg = dsp::spectrogramMagnitude(sine(1500.0, 0.25), kRate, 1024, 512);
    ASSERT_EQ(sg.freqs.size(), 513u);
    EXPECT_EQ(sg.magnitudes.size(), static_cast<std::size_t>((12000 - 1024) / 512 + 1));
    const std::vector<double>& row = sg.magnitudes[3];
    EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), 32);  // 1500 Hz / 46.875 Hz
    EXPECT_TRUE(dsp::spectrogramMagnitude(std::vector<double>(100, 1.0), kRate, 1024, 0).magnitudes.empty());
}

TEST(Spectrogram, ManySegmentsKeepTheirOrder) {
    // A linear chirp over 64 segments (enough to be split across cores): each segment's
    // peak sits at the chirp's frequency at that segment's centre.
    constexpr int nperseg = 1024, segments = 64;
    const double f0 = 500.0, f1 = 20000.0, seconds = nperseg * segments / kRate;
    std::vector<double> x(static_cast<std::size_t>(nperseg * segments));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = i / kRate;
        x[i] = std::sin(2.0 * testsignals::kPi * (f0 * t + 0.5 * (f1 - f0) / seconds * t * t));
    }
    const dsp::SpectrogramResult sg = dsp::spectrogramMagnitude(x, kRate, nperseg, 0);
    ASSERT_EQ(sg.magnitudes.size(), static_cast<std::size_t>(segments));
    const double binHz = kRate / nperseg;
    for (int s = 0; s < segments; ++s) {
        const std::vector<double>& row = sg.magnitudes[static_cast<std::size_t>(s)];
        const double centre = (s + 0.5) * nperseg / kRate;
        const double expectedHz = f0 + (f1 - f0) * centre / seconds;
        const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
        EXPECT_NEAR(peak * binHz, expectedHz, 2.0 * binHz) << "segment " << s;
    }
}

}  // namespace
