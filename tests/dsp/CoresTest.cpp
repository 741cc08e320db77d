#include "dsp/Cores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "dsp/Fft.h"
#include "dsp/Filters.h"
#include "dsp/Sweep.h"
#include "tests/support/TestSignals.h"

namespace {

constexpr double kRate = 48000.0;
// Band levels of the recovered IR against the known one, 50 Hz-15 kHz, third octaves.
constexpr double kBandToleranceDb = 0.1;

struct Capture {
    std::vector<double> sweep, response;
};

Capture makeCapture(bool ess, double noiseDb, int delay = 100) {
    Capture c;
    c.sweep = ess ? testsignals::makeEss(kRate, 2.0, 20.0, 20000.0, 240, 0, 4800)
                  : testsignals::makeLinearSweep(kRate, 2.0, 20.0, 20000.0, 240, 0, 4800);
    c.response = testsignals::peakNormalised(testsignals::makeCapture(
        c.sweep, testsignals::makeCabinetIr(kRate, 0.1), delay, noiseDb, 7, 4800));
    return c;
}

using Core = dsp::CoreResult (*)(const std::vector<double>&, const std::vector<double>&, double, int,
                                 int, double, const std::function<void(const std::string&)>&, double);

TEST(Cores, RecoverAKnownCabinetIr) {
    const std::vector<double> truth = testsignals::makeCabinetIr(kRate, 0.1);
    struct Case {
        const char* name;
        bool ess;
        double noiseDb;
        Core core;
    };
    const Case cases[] = {{"ess clean", true, 0.0, dsp::deconvolveEss},
                          {"ess noise -70 dB", true, 70.0, dsp::deconvolveEss},
                          {"linear clean", false, 0.0, dsp::deconvolveLegacy},
                          {"linear noise -70 dB", false, 70.0, dsp::deconvolveLegacy}};
    for (const Case& c : cases) {
        const Capture cap = makeCapture(c.ess, c.noiseDb);
        std::vector<std::string> lines;
        const dsp::CoreResult r =
            c.core(cap.sweep, cap.response, kRate, 0, 8, 4.0, [&](const std::string& l) { lines.push_back(l); }, -6.0);
        const double dev = testsignals::maxBandDeviationDb(r.ir, truth, kRate);
        EXPECT_LT(dev, kBandToleranceDb) << c.name;
        EXPECT_TRUE(r.ir.size() == 4096 || r.ir.size() == 8192 || r.ir.size() == 16384 || r.ir.size() == 32768)
            << c.name << " length " << r.ir.size();
        EXPECT_EQ(r.sweepStartHz.has_value(), c.ess) << c.name;
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        EXPECT_NE(all.find("Auto-tuned extraction point: " + std::to_string(r.margin) + "smp before peak"),
                  std::string::npos) << c.name << "\n" << all;
        EXPECT_NE(all.find("Auto IR length: " + std::to_string(r.ir.size())), std::string::npos) << c.name;
        std::printf("%s: max band deviation %.4f dB, margin %d, length %zu\n", c.name, dev, r.margin,
                    r.ir.size());
    }
}

TEST(Cores, PureDelayLengthsAndSilentProgress) {
    // The response is the sweep itself, 100 samples late: both onsets are exact.
    for (bool ess : {true, false}) {
        const std::vector<double> sweep = ess ? testsignals::makeEss(kRate, 1.5) : testsignals::makeLinearSweep(kRate, 1.5);
        const std::vector<double> response = testsignals::withSilence(sweep, 100, 2000);
        const Core core = ess ? dsp::deconvolveEssCore : dsp::deconvolveLegacyCore;
        std::vector<std::string> lines;
        const dsp::CoreResult r =
            core(sweep, response, kRate, 2048, 8, 4.0, [&](const std::string& l) { lines.push_back(l); }, -6.0);
        const char* name = ess ? "ess" : "linear";
        EXPECT_EQ(r.delaySamples, 100) << name;
        ASSERT_EQ(r.ir.size(), 2048u) << name;
        for (const std::string& l : lines) EXPECT_EQ(l.rfind("Auto IR length", 0), std::string::npos) << name;
        ASSERT_FALSE(lines.empty());
        if (ess) {
            EXPECT_EQ(lines.front(), "Building ESS inverse filter...");
            char range[64];
            std::snprintf(range, sizeof range, "smp, sweep range %.1fHz-%.1fHz", *r.sweepStartHz, *r.sweepEndHz);
            EXPECT_TRUE(std::regex_match(lines[1], std::regex("Inverse filter: [0-9]+smp, sweep range 20\\.[01]Hz-[0-9.]+Hz")))
                << lines[1];
            EXPECT_NE(lines[1].find(range), std::string::npos) << lines[1];
            EXPECT_EQ(lines[2], "Convolving (FFT)...");
            EXPECT_EQ(lines[3].rfind("IR peak at ", 0), 0u);
        } else {
            EXPECT_EQ(lines.front(), "Latency: 100smp (2.1ms)");
        }
        // The peak of the rebuilt IR sits where the margin says.
        const auto peak = std::max_element(r.ir.begin(), r.ir.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
        EXPECT_NEAR(peak - r.ir.begin(), r.margin, 1) << name;

        const dsp::CoreResult quiet = core(sweep, response, kRate, 2048, 8, 4.0, {}, -6.0);
        EXPECT_EQ(quiet.ir, r.ir) << name;
        EXPECT_EQ(quiet.margin, r.margin) << name;
    }
}

}  // namespace
