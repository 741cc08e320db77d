#include "dsp/Filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTol = 1e-12;

// Full scale up to drop - 3, then a quiet tail 100 dB down: the 5-tap smoothed envelope
// first falls below -60 dB exactly at index drop.
Vec stepDown(int n, int drop, double level = 1.0) {
    Vec x(n);
    for (int k = 0; k < n; ++k) x[k] = k <= drop - 3 ? level : level * 1e-5 * (1.0 + 0.5 * std::sin(0.7 * k));
    return x;
}

// Silent start (envelope below -60 dB at index 0), full scale after.
Vec silentStart(int n) {
    Vec x(n, 0.8);
    std::fill(x.begin(), x.begin() + 10, 0.0);
    return x;
}

// What the fades must produce when the fade-out window starts at `start` (-1: no window).
Vec expected(const Vec& in, int fadeIn, int start, int f) {
    Vec y = in;
    double p = 0;
    for (double v : y) p = std::max(p, std::fabs(v));
    for (double& v : y) v /= p;
    for (int k = 0; k < fadeIn && k < static_cast<int>(y.size()); ++k) y[k] *= static_cast<double>(k) / fadeIn;
    if (start >= 0)
        for (int j = 0; j < f; ++j) y[start + j] *= 0.5 * (1.0 + std::cos(kPi * j / f));
    p = 0;
    for (double v : y) p = std::max(p, std::fabs(v));
    for (double& v : y) v /= p;
    return y;
}

TEST(Fades, FadeOutPlacement) {
    struct Row {
        std::string name;
        Vec ir;
        int fadeIn;
        double ms;     // at 48 kHz
        int start;     // expected first sample of the fade-out window, -1 for none
        int f;
    };
    const Row rows[] = {
        {"decay point at 5000", stepDown(20000, 5000), 8, 4.0, 4904, 192},
        {"never below -60 dB", Vec(1000, 0.5), 8, 4.0, 808, 192},
        {"below -60 dB at the first sample", silentStart(1000), 8, 4.0, 808, 192},
        {"decay point inside the last F samples", stepDown(1000, 900), 8, 4.0, 808, 192},
        {"decay point before twice the fade-in", stepDown(1000, 150), 100, 4.0, 808, 192},
        {"early decay point clamped to the fade-in", stepDown(1000, 120), 50, 4.0, 50, 192},
        {"fade-in 0, early decay point clamped to 0", stepDown(1000, 50), 0, 4.0, 0, 192},
        // Fade-in 0 with no usable decay point falls back to the end like any other fade-in,
        // so the attack is kept.
        {"fade-in 0, never below -60 dB", Vec(1000, 0.5), 0, 4.0, 808, 192},
        {"fade-in 0, below -60 dB at the first sample", silentStart(1000), 0, 4.0, 808, 192},
        {"fade longer than the IR is limited to it", Vec(100, 1.0), 0, 100.0, 0, 100},
        {"fade-out 0 ms", stepDown(1000, 500), 8, 0.0, -1, 0},
        {"F of 1 sample", stepDown(1000, 500), 8, 0.03, -1, 0},
        {"negative fade-out", stepDown(1000, 500), 8, -5.0, -1, 0},
    };
    for (const Row& r : rows) {
        const Vec got = dsp::applyFades(r.ir, r.fadeIn, 48000.0, r.ms);
        const Vec want = expected(r.ir, r.fadeIn, r.start, r.f);
        ASSERT_EQ(got.size(), want.size()) << r.name;
        for (size_t k = 0; k < want.size(); ++k) ASSERT_NEAR(got[k], want[k], kTol) << r.name << " [" << k << "]";
    }
}

TEST(Fades, DecayPointWindowSpans4904To5095) {
    const Vec ir = stepDown(20000, 5000);
    const Vec out = dsp::applyFadesImpl(ir, 8, 48000.0, 4.0);
    EXPECT_EQ(out[4903], 1.0);
    EXPECT_EQ(out[4904], 1.0);  // first factor is exactly 1
    EXPECT_LT(out[4905], 1.0);
    EXPECT_NEAR(out[5000], ir[5000] * 0.5 * (1 + std::cos(kPi * 96 / 192)), kTol);
    EXPECT_GT(out[5095], 0.0);
    EXPECT_LT(out[5095], ir[5095] * 1e-3);
    for (int k = 5096; k < 20000; ++k) ASSERT_EQ(out[k], ir[k]) << k;
}

TEST(Fades, RampAndNormalisation) {
    Vec ir(300);
    for (int k = 0; k < 300; ++k) ir[k] = 0.3 * std::sin(0.1 * k + 0.2);
    ir[150] = -2.0;  // peak
    const Vec ramped = dsp::applyFades(ir, 8, 48000.0, 0.0);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(ramped[k], ir[k] / 2.0 * k / 8.0, kTol) << k;
    for (int k = 8; k < 300; ++k) ASSERT_NEAR(ramped[k], ir[k] / 2.0, kTol) << k;
    EXPECT_EQ(ramped[0], 0.0);

    const Vec plain = dsp::applyFades(ir, 0, 48000.0, 0.0);
    for (int k = 0; k < 300; ++k) ASSERT_NEAR(plain[k], ir[k] / 2.0, kTol) << k;
}

TEST(Fades, SilentIrStaysSilent) {
    for (int fadeIn : {0, 8}) {
        const Vec out = dsp::applyFades(Vec(2000, 0.0), fadeIn, 48000.0, 10.0);
        ASSERT_EQ(out.size(), 2000u);
        for (double v : out) ASSERT_EQ(v, 0.0);
    }
    EXPECT_TRUE(dsp::applyFades({}, 8, 48000.0, 10.0).empty());
}

}  // namespace
