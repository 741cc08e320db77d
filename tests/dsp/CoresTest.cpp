/*
 * Tests the ESS and linear deconvolution cores, and the margin search that picks how far before
 * the IR's peak the extracted IR starts. Captures convolve a 20 Hz–20 kHz sweep with a known
 * cabinet IR, with a delay and optional noise, and are peak-normalised. The recovered IR is then
 * compared with the truth by third-octave band levels. Other tests check auto against fixed IR
 * length, exact progress lines, and that an empty callback changes nothing. They also check that
 * the Fast margin evaluation matches the Plain one and the core's own choice, that an empty search
 * range evaluates nothing, and that degenerate inputs give finite IRs.
 */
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

// The delay defaults to 100 samples and the sweep to 2 s. The capture uses noise seed 7 and is
// peak-normalised, so band comparisons see only shape.
Capture makeCapture(bool ess, double noiseDb, int delay = 100, double seconds = 2.0) {
    Capture c;
    c.sweep = ess ? testsignals::makeEss(kRate, seconds, 20.0, 20000.0, 240, 0, 4800)
                  : testsignals::makeLinearSweep(kRate, seconds, 20.0, 20000.0, 240, 0, 4800);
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
        // Only the ESS path reports the sweep's start frequency.
        EXPECT_EQ(r.sweepStartHz.has_value(), c.ess) << c.name;
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        // The logged extraction point must be the same margin the result returns.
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
            // The start frequency is estimated, so the regex accepts 20.0 or 20.1 Hz, and the
            // formatted range must match the values the result returns.
            EXPECT_TRUE(std::regex_match(lines[1], std::regex("Inverse filter: [0-9]+smp, sweep range 20\\.[01]Hz-[0-9.]+Hz")))
                << lines[1];
            EXPECT_NE(lines[1].find(range), std::string::npos) << lines[1];
            EXPECT_EQ(lines[2], "Convolving (FFT)...");
            EXPECT_EQ(lines[3].rfind("IR peak at ", 0), 0u);
        } else {
            // The latency is read off the deconvolution, so it follows it.
            EXPECT_EQ(lines.front(), "Deconvolving (FFT)...");
            ASSERT_GE(lines.size(), 2u);
            // 100 samples at 48 kHz is 2.083 ms, which is printed as 2.1ms.
            EXPECT_EQ(lines[1], "Latency: 100smp (2.1ms)");
        }
        // The peak of the rebuilt IR sits where the margin says.
        const auto peak = std::max_element(r.ir.begin(), r.ir.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
        // The rebuilt IR's peak must land within one sample of the margin.
        EXPECT_NEAR(peak - r.ir.begin(), r.margin, 1) << name;

        // An empty `std::function` as progress must give the same IR and margin.
        const dsp::CoreResult quiet = core(sweep, response, kRate, 2048, 8, 4.0, {}, -6.0);
        EXPECT_EQ(quiet.ir, r.ir) << name;
        EXPECT_EQ(quiet.margin, r.margin) << name;
    }
}

}  // namespace

namespace {

// The block-convolution search must choose exactly what rebuilding each candidate with
// full-length transforms chooses, and report the same error.
TEST(MarginSearch, FastEvaluationMatchesThePlainOne) {
    struct Case {
        const char* name;
        int delay;
        double noiseDb;
        bool cutShort;  // response ends before the rebuild does
    };
    // The third case puts the best margin near the top of 0..600, so both widen.
    const Case cases[] = {{"clean, delay 100", 100, 0.0, false},
                          {"noise -70 dB, delay 300", 300, 70.0, false},
                          {"noise -50 dB, delay 594", 594, 50.0, false},
                          {"noise -70 dB, response cut short", 100, 70.0, true}};
    for (const Case& c : cases) {
        Capture cap = makeCapture(true, c.noiseDb, c.delay, 1.0);
        // The capture is cut 3000 samples short of the sweep's length, so the rebuild runs past
        // the response's end.
        if (c.cutShort) cap.response.resize(cap.sweep.size() - 3000);
        const dsp::EssInverse inv = dsp::makeEssInverse(cap.sweep, kRate);
        // Full convolution with the inverse filter is peak-normalised and then passed through
        // `applyMinLpfImpl`; P is the index of its largest magnitude.
        const std::vector<double> raw = dsp::applyMinLpfImpl(
            testsignals::peakNormalised(dsp::fftConvolve(cap.response, inv.inverse, dsp::ConvMode::Full)), kRate);
        const long P = std::max_element(raw.begin(), raw.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) -
                       raw.begin();
        // Returns 4096 samples starting m before P, clamped at index 0 and zero-padded past the
        // end of raw.
        const dsp::MarginExtractor extract = [&](int m) {
            std::vector<double> x(4096, 0.0);
            const long start = std::max<long>(P - m, 0);
            for (long i = 0; i < 4096 && start + i < static_cast<long>(raw.size()); ++i) x[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(start + i)];
            return x;
        };
        const std::vector<double> sweepN = testsignals::peakNormalised(cap.sweep);
        std::vector<std::string> fastLines, plainLines;
        // Both searches cover margins 0 to 600. They must agree on the margin, agree on the error
        // within 0.1 dB, and print identical lines.
        const dsp::MarginSearchResult fast = dsp::searchMargin(
            extract, kRate, sweepN, cap.response, 8, 4.0, -6.0, 0, 600,
            [&](const std::string& l) { fastLines.push_back(l); }, false, dsp::MarginEvaluation::Fast);
        const dsp::MarginSearchResult plain = dsp::searchMargin(
            extract, kRate, sweepN, cap.response, 8, 4.0, -6.0, 0, 600,
            [&](const std::string& l) { plainLines.push_back(l); }, false, dsp::MarginEvaluation::Plain);
        EXPECT_EQ(fast.margin, plain.margin) << c.name;
        EXPECT_NEAR(fast.errorDb, plain.errorDb, 0.1) << c.name;
        EXPECT_EQ(fastLines, plainLines) << c.name;
        // `findBestMargin` must pick the same margin as the Plain search.
        EXPECT_EQ(dsp::findBestMargin(extract, kRate, sweepN, cap.response, 8, 4.0, -6.0, 0, 600, {}, false),
                  plain.margin) << c.name;
        // The core builds its evaluator's sweep part on one thread beside the deconvolution
        // and compares with the response moved to the IR's own start: the same choice and
        // the same lines as the plain search on that moved response around that start.
        std::vector<std::string> coreLines;
        const dsp::CoreResult core = dsp::deconvolveEss(cap.sweep, cap.response, kRate, 4096, 8, 4.0,
            [&](const std::string& l) {
                if (l.rfind("Auto-tuned", 0) == 0 || l.rfind("Best margin", 0) == 0) coreLines.push_back(l);
            }, -6.0);
        const std::vector<double> responseN = testsignals::peakNormalised(cap.response);
        // Shifts the normalised response left by `irStartTime` and fills with zeros, so it starts
        // where the core's IR starts.
        std::vector<double> framed(responseN.size(), 0.0);
        for (long i = 0; i < static_cast<long>(framed.size()); ++i) {
            const long from = i + static_cast<long>(core.irStartTime);
            if (from >= 0 && from < static_cast<long>(responseN.size())) framed[static_cast<std::size_t>(i)] = responseN[static_cast<std::size_t>(from)];
        }
        std::vector<std::string> framedLines;
        // Searches 300 samples either side of the core's margin, with the lower bound clamped at
        // 0.
        const dsp::MarginSearchResult inFrame = dsp::searchMargin(
            extract, kRate, sweepN, framed, 8, 4.0, -6.0, std::max(0, core.margin - 300), core.margin + 300,
            [&](const std::string& l) { framedLines.push_back(l); }, false, dsp::MarginEvaluation::Plain);
        EXPECT_EQ(core.margin, inFrame.margin) << c.name;
        EXPECT_EQ(coreLines, framedLines) << c.name;
        // Whatever the latency, the IR starts the same short guard before its first arrival.
        EXPECT_EQ(core.margin, 50) << c.name;
        std::printf("%s: margin %d, error fast %.9f dB plain %.9f dB, %zu lines\n", c.name, fast.margin,
                    fast.errorDb, plain.errorDb, plainLines.size());
    }
}

TEST(MarginSearch, EmptyRangeEvaluatesNothing) {
    int calls = 0;
    std::vector<std::string> lines;
    // The lower and upper bounds are both 2000, so the range is empty: the extractor is never
    // called, and the result is the lower bound with an infinite error. The single line carries
    // the boundary warning.
    const dsp::MarginSearchResult r = dsp::searchMargin(
        [&](int) { ++calls; return std::vector<double>(4096, 0.0); }, kRate, std::vector<double>(1000, 0.1),
        std::vector<double>(1000, 0.1), 8, 4.0, -6.0, 2000, 2000, [&](const std::string& l) { lines.push_back(l); },
        true, dsp::MarginEvaluation::Fast);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.margin, 2000);
    EXPECT_TRUE(std::isinf(r.errorDb));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Auto-tuned extraction point: 2000smp before peak, reconv error infdB  [WARNING: still near search boundary after widening -- verify manually]");
}

}  // namespace

namespace {

// Degenerate inputs give a defined, finite IR of the requested length, never NaN.
TEST(Cores, DegenerateInputsGiveFiniteIrs) {
    const std::vector<double> sweep = testsignals::makeEss(kRate, 0.5);
    struct Case {
        const char* name;
        std::vector<double> sweep, response;
    };
    const std::vector<Case> cases = {
        {"silent response", sweep, std::vector<double>(sweep.size() + 2000, 0.0)},
        {"silent sweep", std::vector<double>(sweep.size(), 0.0), sweep},
        {"response shorter than the sweep", sweep, std::vector<double>(sweep.begin(), sweep.begin() + 5000)},
        {"empty sweep", {}, sweep},
    };
    for (const Case& c : cases)
        for (Core core : {dsp::deconvolveEss, dsp::deconvolveLegacy}) {
            // Each of the four inputs, run through both cores, must give exactly 1024 finite
            // samples.
            const dsp::CoreResult r = core(c.sweep, c.response, kRate, 1024, 8, 4.0, {}, -6.0);
            ASSERT_EQ(r.ir.size(), 1024u) << c.name;
            for (double v : r.ir) ASSERT_TRUE(std::isfinite(v)) << c.name;
        }
}

}  // namespace
