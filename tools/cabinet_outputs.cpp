// Runs the cabinet job on a fixed set of captures and keeps everything it
// produces, so that two builds can be compared byte for byte (see
// scripts/compare-cabinet-outputs): a change meant to make the job faster must
// leave every written IR, every progress line and every result unchanged.
//
//   cabinet_outputs make DIR       writes the captures (sweeps and responses) to DIR
//   cabinet_outputs run DIR OUT    runs the job on each into OUT, with OUT/report.txt
//                                  holding the progress lines and the result fields
//                                  at full precision
//
// The captures cover both sweep types, clean and noisy recordings, automatic and
// fixed lengths, 24-bit and 32-bit float output (float shows any change of the
// samples that 24-bit rounding would hide), with and without alignment, and three
// sample rates.

#include "dsp/Deconvolve.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"
#include "tools/Signals.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct Case
{
    std::string name;      // file stem of the capture
    bool linear;
    double rate, seconds, irSeconds, noiseDb;
    bool distorted;        // through the demo's mild nonlinearity and simulated cabinet
    int irLength;          // 0 = automatic
    std::string bitDepth;
    std::optional<int> referencePeak;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all {
        { "ess48_10s_noisy", false, 48000, 10.0, 0.1, 70.0, false, 0, "24-bit", 1024 },
        { "ess48_10s_noisy_float", false, 48000, 10.0, 0.1, 70.0, false, 0, "32-bit", 1024 },
        { "ess48_3s_clean", false, 48000, 3.0, 0.1, 0.0, false, 0, "32-bit", std::nullopt },
        { "ess48_3s_longtail", false, 48000, 3.0, 0.5, 80.0, false, 0, "32-bit", 2048 },
        { "ess44_3s_noisy_fixed", false, 44100, 3.0, 0.1, 60.0, false, 8192, "24-bit", std::nullopt },
        { "ess96_2s_noisy", false, 96000, 2.0, 0.1, 70.0, false, 0, "32-bit", 2048 },
        { "ess48_4s_distorted", false, 48000, 4.0, 0.0, 80.0, true, 0, "32-bit", 1024 },
        { "lin48_3s_clean", true, 48000, 3.0, 0.1, 0.0, false, 0, "24-bit", 1024 },
        { "lin48_3s_noisy_fixed", true, 48000, 3.0, 0.1, 70.0, false, 16384, "32-bit", std::nullopt },
        { "lin44_2s_noisy", true, 44100, 2.0, 0.1, 60.0, false, 0, "32-bit", 1024 },
    };
    return all;
}

std::string sweepPath (const fs::path& dir, const Case& c) { return (dir / (c.name + "_sweep.wav")).string(); }
std::string responsePath (const fs::path& dir, const Case& c) { return (dir / (c.name + ".wav")).string(); }

void make (const fs::path& dir)
{
    fs::create_directories (dir);
    for (const auto& c : cases())
    {
        const int pad = (int) (0.5 * c.rate);
        const auto s = c.linear ? testsignals::makeLinearSweep (c.rate, c.seconds, 20.0, 20000.0, 240, pad, pad)
                                : testsignals::makeEss (c.rate, c.seconds, 20.0, 20000.0, 240, pad, pad);
        std::vector<double> r;
        if (c.distorted)
        {
            std::vector<double> driven (s.size());
            for (size_t i = 0; i < s.size(); ++i)
                driven[i] = tools::mildNonlinearity (0.9 * s[i]);
            r = testsignals::makeCapture (driven, tools::simulatedCabinet (c.rate, 8192), 240, c.noiseDb, 5);
        }
        else
        {
            auto ir = testsignals::makeCabinetIr (c.rate, c.irSeconds);
            // A long IR also gets a slowly decaying room-like tail, so that the
            // automatic length comes out well above its minimum.
            if (c.irSeconds > 0.2)
                for (size_t i = 0; i < ir.size(); ++i)
                    ir[i] += 0.3 * std::exp (-(double) i / c.rate / 0.05) * std::sin (2.0 * testsignals::kPi * 250.0 * (double) i / c.rate);
            r = testsignals::makeCapture (s, ir, 300, c.noiseDb, 11);
        }
        dsp::writeWav24 (sweepPath (dir, c), c.rate, s);
        dsp::writeWav24 (responsePath (dir, c), c.rate, testsignals::peakNormalised (r));
    }
}

int run (const fs::path& dir, const fs::path& out)
{
    fs::create_directories (out);
    std::ofstream report (out / "report.txt");
    int failures = 0;
    for (const auto& c : cases())
    {
        dsp::DeconvolveParams p;
        p.sweepPath = sweepPath (dir, c);
        p.responsePath = responsePath (dir, c);
        p.outputDir = out.string();
        p.irLength = c.irLength;
        p.bitDepth = c.bitDepth;
        p.levelDb = -1.0;
        p.referencePeak = c.referencePeak;
        report << "== " << c.name << "\n";
        try
        {
            const auto r = dsp::deconvolve (p, [&] (const std::string& line) { report << line << "\n"; });
            char buf[512];
            std::snprintf (buf, sizeof buf, "file %s\nlength %d delay %d verified %d reconv %.17g align %.17g\n",
                           fs::path (r.outputPath).filename().string().c_str(), r.irLength, r.delaySamples,
                           (int) r.verified, r.reconvErrorDb, r.alignmentErrorDb.value_or (0.0));
            report << buf;
            for (const auto& [hz, db] : r.bandLevelsDb)
            {
                std::snprintf (buf, sizeof buf, "band %d %.17g\n", hz, db);
                report << buf;
            }
        }
        catch (const std::exception& e)
        {
            report << "error " << e.what() << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        if (argc == 3 && std::strcmp (argv[1], "make") == 0)
        {
            make (argv[2]);
            return 0;
        }
        if (argc == 4 && std::strcmp (argv[1], "run") == 0)
            return run (argv[2], argv[3]);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "cabinet_outputs: %s\n", e.what());
        return 1;
    }
    std::fprintf (stderr, "usage: cabinet_outputs make DIR | cabinet_outputs run DIR OUT\n");
    return 2;
}
