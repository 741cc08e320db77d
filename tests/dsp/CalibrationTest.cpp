/*
 * Tests reading microphone calibration files and turning them into a gain per frequency bin.
 * `readMicCalFile` is fed a table of file texts written into a temp directory for each test.
 * `micCalGains` is checked for interpolation in dB, held ends, duplicate frequencies and empty
 * input. It is also checked for bit-exact agreement with `gainsByFullScan` on sorted and unsorted
 * points. `micCalCorrection` is checked for its error text on a path it cannot open, and for
 * reading a file and then interpolating. A gain is pow(10, dB / -20), so a positive reading gives
 * a gain below 1 that cancels the mic's boost.
 */
#include "dsp/Calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{
// Gains come from pow(10, d/-20): exact apart from the last bit or two.
constexpr double kGainTol = 1e-12;

// The negative divisor inverts the reading: +6 dB gives about 0.501, and -6 dB gives about 1.995.
double gainOf (double db) { return std::pow (10.0, db / -20.0); }

struct TempDir
{
    fs::path path;
    TempDir()
    {
        // The name joins gtest's random seed and the current test's name, so each test gets its
        // own directory; the destructor removes it again.
        path = fs::temp_directory_path() / ("tessivo_cal_" + std::to_string (::testing::UnitTest::GetInstance()->random_seed())
                                            + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories (path);
    }
    ~TempDir() { fs::remove_all (path); }
    std::string write (const std::string& name, const std::string& text) const
    {
        const auto p = path / name;
        // Binary mode keeps the CRLF row's line ends as written. The temporary stream is closed,
        // and so flushed, at the end of this statement, before the path is returned.
        std::ofstream (p, std::ios::binary) << text;
        return p.string();
    }
};
} // namespace

TEST (MicCal, AcceptsTwoLeadingNumbersAndSkipsEverythingElse)
{
    TempDir dir;
    struct Row
    {
        const char* name;
        std::string text;
        std::vector<dsp::MicCalPoint> expected;
    };
    // Only lines that start with two whitespace-separated numbers become points. Header lines, and
    // lines split by commas or semicolons, give nothing. Points keep file order and are neither
    // sorted nor deduplicated.
    const std::vector<Row> rows = {
        { "quoted sensitivity header", "\"Sens Factor =-2.1dB, SERNO: 123\"\n20 -1.5\n20000 2.0\n", { { 20, -1.5 }, { 20000, 2.0 } } },
        { "tab-separated third column", "1000\t0.3\t-12.5\n", { { 1000, 0.3 } } },
        { "CRLF line ends", "*header\r\n100 1.0\r\n200 -2.0\r\n", { { 100, 1.0 }, { 200, -2.0 } } },
        { "leading blanks, trailing words", "   50  -3 dB some note\n\n", { { 50, -3 } } },
        { "comma and semicolon separated", "1000, 0.3\n2000;0.5\n", {} },
        { "second field not a number", "1000 abc\nFreq dB\n", {} },
        { "empty file", "", {} },
        { "unsorted and duplicate points keep file order", "200 4\n100 1\n100 5\n", { { 200, 4 }, { 100, 1 }, { 100, 5 } } },
    };
    for (const auto& row : rows)
    {
        const auto pts = dsp::readMicCalFile (dir.write ("cal.txt", row.text));
        ASSERT_EQ (pts.size(), row.expected.size()) << row.name;
        for (size_t i = 0; i < pts.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (pts[i].hz, row.expected[i].hz) << row.name << " point " << i;
            EXPECT_DOUBLE_EQ (pts[i].db, row.expected[i].db) << row.name << " point " << i;
        }
    }
}

TEST (MicCal, GainsInterpolateLinearlyAndHoldTheEnds)
{
    const std::vector<dsp::MicCalPoint> two = { { 100, 2 }, { 200, 4 } };
    // Bins below the first point hold its 2 dB, and bins above the last hold 4 dB. The bin at 150
    // Hz lies halfway, so it gets 3 dB.
    const auto g = dsp::micCalGains ({ 50, 100, 150, 200, 300 }, two);
    const double expected[] = { gainOf (2), gainOf (2), gainOf (3), gainOf (4), gainOf (4) };
    for (size_t i = 0; i < g.size(); ++i)
        EXPECT_NEAR (g[i], expected[i], kGainTol) << "bin " << i;
    EXPECT_NEAR (gainOf (3), 0.7079457843841379, 1e-15); // +3 dB reading -> about 0.71

    // Equal frequencies: the bin at 100 takes the first point, 150 lies between the 2nd and 3rd.
    const std::vector<dsp::MicCalPoint> dup = { { 100, 1 }, { 100, 5 }, { 200, 5 } };
    const auto gd = dsp::micCalGains ({ 100, 150 }, dup);
    EXPECT_NEAR (gd[0], gainOf (1), kGainTol);
    EXPECT_NEAR (gd[1], gainOf (5), kGainTol);

    const auto single = dsp::micCalGains ({ 1, 1000, 30000 }, { { 1000, -6 } });
    for (double v : single)
        EXPECT_NEAR (v, gainOf (-6), kGainTol);

    // With no points every bin gets gain 1; with no bins the result is empty.
    for (double v : dsp::micCalGains ({ 1, 2, 3 }, {}))
        EXPECT_EQ (v, 1.0);
    EXPECT_TRUE (dsp::micCalGains ({}, two).empty());
}

// Every bin from a fresh scan of the points in file order: the rule itself.
static std::vector<double> gainsByFullScan (const std::vector<double>& freqs, const std::vector<dsp::MicCalPoint>& p)
{
    std::vector<double> g;
    for (double f : freqs)
    {
        // The last point's dB is the default. A first point at or above f takes over. Otherwise,
        // when f is not at or above the last point (NaN included), the first point at or above f
        // is interpolated from the one before it. A zero span between duplicate frequencies takes
        // the earlier dB. For the unsorted list at f = 3000 Hz, 5000 is reached first, so the gain
        // lies between 20 Hz at 1 dB and 5000 Hz at 3 dB. A NaN finds no point and keeps the last
        // point's -1 dB.
        double d = p.back().db;
        if (p.front().hz >= f)
            d = p.front().db;
        else if (! (f >= p.back().hz))
            for (size_t k = 1; k < p.size(); ++k)
                if (p[k].hz >= f)
                {
                    const double span = p[k].hz - p[k - 1].hz;
                    d = p[k - 1].db + (p[k].db - p[k - 1].db) * (span > 0.0 ? (f - p[k - 1].hz) / span : 0.0);
                    break;
                }
        g.push_back (std::pow (10.0, d / -20.0));
    }
    return g;
}

// The gains of a spectrum are found in one pass over the points; they must stay those of a
// fresh scan per bin, also for unsorted files and frequencies that do not rise.
TEST (MicCal, OnePassGivesTheGainsOfAFreshScanPerBin)
{
    const std::vector<dsp::MicCalPoint> sorted = { { 20, 1 }, { 100, -2 }, { 1000, 0.5 }, { 5000, 3 }, { 20000, -1 } };
    const std::vector<dsp::MicCalPoint> unsorted = { { 20, 1 }, { 5000, 3 }, { 100, -2 }, { 1000, 0.5 }, { 20000, -1 } };
    const std::vector<double> rising = [] {
        std::vector<double> f;
        for (int k = 0; k <= 2400; ++k)
            f.push_back (10.0 * k);
        return f;
    }();
    // Repeats, falling steps, a NaN and a value past the last point all exercise the cases that a
    // single ascending pass could get wrong.
    const std::vector<double> uneven = { 3000, 50, 50, 19999, 150, 7000, 6999, std::nan (""), 400, 20001 };
    for (const auto* points : { &sorted, &unsorted })
        for (const auto* freqs : { &rising, &uneven })
            EXPECT_EQ (dsp::micCalGains (*freqs, *points), gainsByFullScan (*freqs, *points));
}

TEST (MicCal, FileThatCannotBeOpenedNamesThePath)
{
    TempDir dir;
    const std::string missing = (dir.path / "nope.txt").string();
    // Both a missing file and a directory must throw `runtime_error` with the path in the message.
    for (const auto& path : { missing, dir.path.string() })
    {
        try
        {
            dsp::micCalCorrection ({ 100.0 }, path);
            ADD_FAILURE() << "no error for " << path;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), "Cannot open calibration file: " + path);
        }
    }
    const auto g = dsp::micCalCorrection ({ 10.0, 1000.0 }, dir.write ("c.txt", "20 -1.5\n20000 2.0\n"));
    EXPECT_NEAR (g[0], gainOf (-1.5), kGainTol);
    // 1000 Hz lies 980 Hz into the 19980 Hz span, along which the reading rises by 3.5 dB; 10 Hz
    // lies below the first point and holds -1.5 dB.
    EXPECT_NEAR (g[1], gainOf (-1.5 + 3.5 * (980.0 / 19980.0)), kGainTol);
}
