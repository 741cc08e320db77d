/*
 * Checks the line fit, residual sum of squares, variance, phase unwrapping, Hann and periodic
 * Tukey windows and the windowed-sinc lowpass against hand-worked tables and closed-form values.
 * Most tests are tables of named rows run through one loop, so a failure message names the row
 * and, for vectors, the index via expectVec. Most comparisons use kTol; a few expect exact zeros
 * or ones, and the ramp and firwin checks set their own tolerances.
 */
#include "dsp/Windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTol = 1e-12;  // closed-form values, a few roundings each

using Vec = std::vector<double>;

// ASSERT_EQ returns from this helper on a size mismatch, so the element loop never indexes past
// the shorter vector, while the caller goes on to the next row.
void expectVec(const Vec& got, const Vec& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], kTol) << what << " [" << i << "]";
}

TEST(FitLine, Table) {
    struct Row { const char* name; Vec x, y; double slope, intercept; };
    // Equal x has no spread, so the slope is 0 and the intercept is the mean of y, (1+2+6)/3 = 3.
    // With y longer, only the first two y values pair with x, giving y = x + 1. For (0,0), (1,1),
    // (2,0) the best line is flat at the mean 1/3.
    const Row rows[] = {
        {"exact line", {1, 2, 3}, {2, 4, 6}, 2.0, 0.0},
        {"offset line", {0, 1, 2, 3}, {1, 3, 5, 7}, 2.0, 1.0},
        {"equal x gives mean", {5, 5, 5}, {1, 2, 6}, 0.0, 3.0},
        {"empty", {}, {}, 0.0, 0.0},
        {"y longer than x", {0, 1}, {1, 2, 100}, 1.0, 1.0},
        {"least squares", {0, 1, 2}, {0, 1, 0}, 0.0, 1.0 / 3.0},
    };
    for (const Row& r : rows) {
        const dsp::LineFit fit = dsp::fitLine(r.x, r.y);
        EXPECT_NEAR(fit.slope, r.slope, kTol) << r.name;
        EXPECT_NEAR(fit.intercept, r.intercept, kTol) << r.name;
    }
}

TEST(FitLine, ResidualAndVariance) {
    const Vec x{0, 1, 2}, y{0, 1, 0, 50};  // only the length of x counts
    const dsp::LineFit fit = dsp::fitLine(x, y);
    // The flat fit at 1/3 leaves residuals -1/3, 2/3, -1/3, whose squares sum to 6/9 = 2/3.
    EXPECT_NEAR(dsp::residualSumOfSquares(fit, x, y), 2.0 / 3.0, kTol);
    // Slope 2 and intercept 1 pass through 1, 3, 5 exactly, so the sum is zero.
    EXPECT_NEAR(dsp::residualSumOfSquares({2.0, 1.0}, x, {1, 3, 5}), 0.0, kTol);
    EXPECT_EQ(dsp::residualSumOfSquares({1.0, 1.0}, {}, {}), 0.0);

    // Mean 2.5, squared deviations sum to 5, and dividing by n = 4 gives 1.25, so this is the
    // population variance.
    EXPECT_NEAR(dsp::variance({1, 2, 3, 4}), 1.25, kTol);
    EXPECT_EQ(dsp::variance({}), 0.0);
    EXPECT_EQ(dsp::variance({7}), 0.0);
}

TEST(UnwrapPhase, Table) {
    struct Row { const char* name; Vec in, want; };
    // A step larger than pi in size is pulled back by 2pi, so 7 becomes 7 - 2pi. In the
    // accumulating row the third raw step is only about -0.38, yet it keeps the +2pi offset gained
    // at the second sample.
    const Row rows[] = {
        {"negative jump", {0, 3.0, -3.0}, {0, 3.0, -3.0 + 2 * kPi}},
        {"positive jump", {0, -3.0, 3.0}, {0, -3.0, 3.0 - 2 * kPi}},
        {"jump of exactly +pi stays", {0, kPi}, {0, kPi}},
        {"jump of exactly -pi stays", {0, -kPi}, {0, -kPi}},
        {"corrections accumulate", {3.0, -3.0, 3.0 - 2 * kPi - 0.1}, {3.0, -3.0 + 2 * kPi, 3.0 - 0.1}},
        {"multiple turns", {0, 7.0}, {0, 7.0 - 2 * kPi}},
        {"single value", {5.0}, {5.0}},
        {"empty", {}, {}},
    };
    for (const Row& r : rows) {
        Vec p = r.in;
        dsp::unwrapPhase(p);
        expectVec(p, r.want, r.name);
    }
    // A sampled ramp wrapped into (-pi, pi] comes back as the ramp.
    Vec ramp(200), wrapped(200);
    // Steps of -0.37 rad stay well inside pi, so every wrap is detectable and unwrapping must
    // restore the ramp.
    for (int i = 0; i < 200; ++i) {
        ramp[i] = -0.37 * i;
        wrapped[i] = std::atan2(std::sin(ramp[i]), std::cos(ramp[i]));
    }
    dsp::unwrapPhase(wrapped);
    for (int i = 0; i < 200; ++i) ASSERT_NEAR(wrapped[i], ramp[i], 1e-9) << i;
}

TEST(Windows, Table) {
    struct Row { const char* name; Vec got, want; };
    const Row rows[] = {
        {"hanning(1)", dsp::hanning(1), {1.0}},
        {"hanning(2)", dsp::hanning(2), {0, 0}},
        {"hanning(5)", dsp::hanning(5), {0, 0.5, 1, 0.5, 0}},
        {"hanning(0)", dsp::hanning(0), {}},
        {"hanning(-3)", dsp::hanning(-3), {}},
        {"tukey(4, 1)", dsp::periodicTukey(4, 1.0), {0, 0.5, 1, 0.5}},
        {"tukey(4, 2)", dsp::periodicTukey(4, 2.0), {0, 0.5, 1, 0.5}},
        {"tukey(4, 0)", dsp::periodicTukey(4, 0.0), {1, 1, 1, 1}},
        {"tukey(1, 0.5)", dsp::periodicTukey(1, 0.5), {0.0}},
        {"tukey(0, 0.5)", dsp::periodicTukey(0, 0.5), {}},
        // n = 8, alpha = 0.5: a = 4, width = 2; symmetric 9 points, last dropped.
        {"tukey(8, 0.5)", dsp::periodicTukey(8, 0.5), {0, 0.5, 1, 1, 1, 1, 1, 0.5}},
        {"firwin(1)", dsp::firwinLowpass(1, 0.3), {1.0}},
        {"firwin(0)", dsp::firwinLowpass(0, 0.3), {}},
        // Three taps: the Blackman window zeroes both ends, leaving the centre.
        {"firwin(3)", dsp::firwinLowpass(3, 0.5), {0, 1, 0}},
    };
    for (const Row& r : rows) expectVec(r.got, r.want, r.name);
    EXPECT_THROW(dsp::firwinLowpass(-1, 0.5), std::length_error);
}

TEST(Windows, TukeyInteriorMatchesFormula) {
    // n = 10, alpha = 0.3: a = 3, width = 1, so taps 0, 1 and 9 (and the dropped 10) taper.
    const Vec w = dsp::periodicTukey(10, 0.3);
    ASSERT_EQ(w.size(), 10u);
    EXPECT_NEAR(w[0], 0.0, kTol);
    // The two tapered taps reach cosines of -pi/3 and +pi/3, from 2/3 - 1 and 6 - 20/3 + 1, so
    // each equals 0.75.
    EXPECT_NEAR(w[1], 0.5 * (1 + std::cos(kPi * (2.0 / 3.0 - 1))), kTol);
    for (int k = 2; k <= 8; ++k) EXPECT_EQ(w[k], 1.0) << k;
    EXPECT_NEAR(w[9], 0.5 * (1 + std::cos(kPi * (18.0 / 3.0 - 2.0 / 0.3 + 1))), kTol);
}

TEST(FirwinLowpass, UnityDcSymmetricAndMatchesFormula) {
    for (int taps : {2, 5, 64, 101, 4097}) {
        const double cutoff = 22000.0 / 24000.0;
        const Vec h = dsp::firwinLowpass(taps, cutoff);
        ASSERT_EQ(h.size(), static_cast<size_t>(taps));
        double sum = 0;
        for (double v : h) sum += v;
        // The taps must sum to 1, giving unity gain at DC, and mirror about the centre for even
        // and odd counts alike.
        EXPECT_NEAR(sum, 1.0, 1e-12) << taps;
        for (int k = 0; k < taps; ++k) ASSERT_NEAR(h[k], h[taps - 1 - k], 1e-15) << taps;
    }
    // Unnormalised taps from the formula, then compared after normalising.
    const int taps = 11;
    const double c = 0.4, m = taps - 1;
    Vec raw(taps);
    double s = 0;
    for (int k = 0; k < taps; ++k) {
        const double t = c * (k - m / 2);
        // The centre tap of an odd length has t = 0, where the sinc limit 1 replaces 0/0.
        const double sinc = t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        raw[k] = c * sinc * (0.42 - 0.5 * std::cos(2 * kPi * k / m) + 0.08 * std::cos(4 * kPi * k / m));
        s += raw[k];
    }
    for (double& v : raw) v /= s;
    expectVec(dsp::firwinLowpass(taps, c), raw, "firwin(11, 0.4)");
}

}  // namespace
