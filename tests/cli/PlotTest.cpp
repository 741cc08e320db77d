// --plot: a decodable 1200 x 800 picture beside each output, drawn without a display.

#include "app/LookAndFeel.h"
#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
// Pixels close to a colour: the highlighted trace is drawn in the accent colour.
int pixelsNear (const juce::Image& image, juce::Colour colour)
{
    // Samples every second row and column, so a 1200 x 800 picture gives 600 x 400 = 240000
    // checks. The count is of samples whose red, green and blue distances from the colour add up
    // to less than 30. Alpha is ignored.
    int n = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto p = image.getPixelAt (x, y);
            // The addition binds tighter than the comparison, so the summed distance is what is
            // tested against 30, and the boolean adds 0 or 1. For example, distances of 10, 10 and
            // 9 count, but 10, 10 and 10 do not.
            n += std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                         + std::abs (p.getBlue() - colour.getBlue())
                     < 30;
        }
    return n;
}
} // namespace

TEST (Plot, EachOutputGetsAPictureBesideIt)
{
    // The process id in the name keeps concurrent test processes apart. Removing the directory
    // first clears anything left by an earlier process with the same id.
    const fs::path dir = fs::temp_directory_path() / ("tessivo-plot-" + std::to_string (::getpid()));
    fs::remove_all (dir);
    fs::create_directories (dir);
    const auto sweep = testsignals::makeEss (48000.0, 2.0, 20.0, 20000.0, 240, 0, 4800);
    dsp::writeWav24 ((dir / "sweep.wav").string(), 48000.0, sweep);
    // The response file's stem "Cab" is what every expected picture name below starts with.
    dsp::writeWav24 ((dir / "Cab.wav").string(), 48000.0,
                     testsignals::peakNormalised (testsignals::makeCapture (sweep, testsignals::makeCabinetIr (48000.0), 100, 70.0, 5, 4800)));

    // Each case pairs the command's arguments with every picture it must leave in the output
    // directory.
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> pictures;
    };
    const std::string s = (dir / "sweep.wav").string(), r = (dir / "Cab.wav").string(), out = (dir / "out").string();
    for (const auto& c : { Case { { "cabinet", "--sweep", s, "--response", r, "--out", out, "--plot" }, { "Cab - IR.png" } },
                           Case { { "harmonics", "--sweep", s, "--response", r, "--out", out, "--orders", "2,3", "--plot" },
                                  { "Cab_fundamental_measured.png", "Cab_h2_measured.png", "Cab_h3_measured.png" } } })
    {
        // The "--cli" word goes first, ahead of the case's own arguments.
        std::vector<std::string> args { "--cli" };
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto run = runTessivo (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        for (const auto& name : c.pictures)
        {
            const auto path = dir / "out" / name;
            // Each picture must also be announced on stdout, on its own line, indented two spaces
            // and giving the full path.
            EXPECT_NE (run.out.find ("  Plot: " + path.string() + "\n"), std::string::npos) << run.out;
            // Decoding through JUCE's image readers proves the file is a real picture and not just
            // a file with the right name.
            const auto image = juce::ImageFileFormat::loadFrom (juce::File (path.string()));
            ASSERT_TRUE (image.isValid()) << name;
            EXPECT_EQ (image.getWidth(), 1200);
            EXPECT_EQ (image.getHeight(), 800);
            // Not blank: the highlighted output's curves are there.
            EXPECT_GT (pixelsNear (image, Palette::accent), 200) << name;
        }
    }
    // Without the flag, no picture.
    fs::remove_all (dir / "out");
    const auto plain = runTessivo ({ "--cli", "cabinet", "--sweep", s, "--response", r, "--out", out });
    ASSERT_EQ (plain.exitCode, 0);
    EXPECT_FALSE (fs::exists (dir / "out" / "Cab - IR.png"));
    fs::remove_all (dir);
}
