#include "dsp/Align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
// A ramp with one clear largest sample at `peak`, so every index is identifiable.
std::vector<double> irWithPeakAt (int peak, int length)
{
    std::vector<double> ir ((size_t) length);
    for (int i = 0; i < length; ++i)
        ir[(size_t) i] = 0.001 * (i % 97) - 0.05;
    ir[(size_t) peak] = 1.0;
    return ir;
}
} // namespace

TEST (Align, MovesThePeakOntoTheReference)
{
    struct Case
    {
        const char* name;
        int peak, ref;
        std::optional<int> length;
        int expectShift, expectLength;
    };
    const Case cases[] = {
        { "advance", 120, 100, std::nullopt, 20, 1000 - 20 },
        { "delay", 80, 100, std::nullopt, -20, 1000 + 20 },
        { "unchanged", 100, 100, std::nullopt, 0, 1000 },
        { "advance, fixed length", 120, 100, 4096, 20, 4096 },
        { "delay, fixed length cut", 80, 100, 512, -20, 512 },
        { "reference beyond the end", 10, 5000, std::nullopt, -4990, 5990 },
    };
    for (const auto& c : cases)
    {
        const auto ir = irWithPeakAt (c.peak, 1000);
        const auto r = dsp::alignToReferencePeak (ir, c.ref, c.length);
        SCOPED_TRACE (c.name);
        EXPECT_EQ (r.shift, c.expectShift);
        ASSERT_EQ ((int) r.aligned.size(), c.expectLength);
        ASSERT_GT ((int) r.aligned.size(), c.ref);
        EXPECT_EQ (r.aligned[(size_t) c.ref], 1.0);
        // Every sample moved by exactly the shift, zeros where nothing came from.
        for (int i = 0; i < (int) r.aligned.size(); ++i)
        {
            const int from = i + r.shift;
            const double expected = from >= 0 && from < 1000 ? ir[(size_t) from] : 0.0;
            ASSERT_EQ (r.aligned[(size_t) i], expected) << "index " << i;
        }
    }
}

TEST (Align, DegenerateInputs)
{
    EXPECT_TRUE (dsp::alignToReferencePeak ({}, 0).aligned.empty());
    const auto empty = dsp::alignToReferencePeak ({}, 10);
    EXPECT_EQ (empty.shift, -10);
    EXPECT_EQ (empty.aligned, std::vector<double> (10, 0.0));
    // An advance longer than the IR leaves nothing: negative lengths count as 0.
    EXPECT_TRUE (dsp::alignToReferencePeak (irWithPeakAt (50, 60), 0, -5).aligned.empty());
    EXPECT_TRUE (dsp::alignToReferencePeak (irWithPeakAt (50, 60), -100).aligned.empty());
    // First peak wins on ties.
    std::vector<double> tie (20, 0.0);
    tie[3] = -1.0;
    tie[7] = 1.0;
    EXPECT_EQ (dsp::alignToReferencePeak (tie, 0).shift, 3);
}

TEST (Align, VerificationFigure)
{
    const auto ir = irWithPeakAt (300, 4000);
    for (int ref : { 100, 300, 1200 })
    {
        const auto r = dsp::alignToReferencePeak (ir, ref);
        EXPECT_NEAR (dsp::measureAlignmentErrorDb (ir, r.aligned, 300, ref, 48000.0), -300.0, 1e-9) << ref;

        auto half = r.aligned, twice = r.aligned;
        for (auto& v : half)
            v *= 0.5;
        for (auto& v : twice)
            v *= 2.0;
        EXPECT_NEAR (dsp::measureAlignmentErrorDb (ir, half, 300, ref, 48000.0), 20.0 * std::log10 (0.5), 1e-6);
        EXPECT_NEAR (dsp::measureAlignmentErrorDb (ir, twice, 300, ref, 48000.0), 0.0, 1e-6);
    }
    // A change to the samples themselves shows up; a wrongly applied shift too.
    auto changed = dsp::alignToReferencePeak (ir, 100).aligned;
    changed[500] += 0.3;
    EXPECT_GT (dsp::measureAlignmentErrorDb (ir, changed, 300, 100, 48000.0), -60.0);
    const auto wrong = dsp::alignToReferencePeak (ir, 101).aligned;
    EXPECT_GT (dsp::measureAlignmentErrorDb (ir, wrong, 300, 100, 48000.0), -60.0);

    // 63 overlapping samples or fewer are too short to judge.
    // (70 samples advanced by 7 leave 63, by 6 leave 64.)
    const auto shortIr = irWithPeakAt (10, 70);
    EXPECT_EQ (dsp::measureAlignmentErrorDb (shortIr, dsp::alignToReferencePeak (shortIr, 3).aligned, 10, 3, 48000.0),
               0.0);
    EXPECT_LT (dsp::measureAlignmentErrorDb (shortIr, dsp::alignToReferencePeak (shortIr, 4).aligned, 10, 4, 48000.0),
               -200.0);
}
