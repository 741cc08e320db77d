// Captures a user really makes, rendered from IRs whose truth we know: any rate, any
// latency, noise, a DC offset, far mics and rooms, IRs that peak at sample 0, takes
// stopped early and takes without a sweep. Each written IR is compared with the truth
// by its third-octave magnitude response; the reported latency, the sweep kind, the
// warnings and a room's decay time are checked too.
#include "dsp/Blend.h"
#include "dsp/Deconvolve.h"

#include "dsp/Signal.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"
#include "tools/Signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
enum class Truth
{
    Cabinet,   // a close-miked cabinet, peak at sample 2
    PeakAtZero, // the same trimmed so that it peaks at sample 0
    FarMic,    // a weak first arrival, the strongest 56 ms later
    Room,      // exponentially decaying noise with a T30 of 2.3 s
};

std::vector<double> truthIr (Truth kind, double rate)
{
    switch (kind)
    {
        case Truth::Cabinet:
            return testsignals::makeCabinetIr (rate);
        case Truth::PeakAtZero:
        {
            auto h = testsignals::makeCabinetIr (rate);
            h.erase (h.begin(), h.begin() + dsp::peakIndex (h));
            return h;
        }
        case Truth::FarMic:
        {
            const auto cab = testsignals::makeCabinetIr (rate);
            const auto late = (size_t) std::lround (0.056 * rate);
            std::vector<double> h (late + cab.size(), 0.0);
            for (size_t i = 0; i < cab.size(); ++i)
            {
                h[i] += 0.4 * cab[i];
                h[late + i] += cab[i];
            }
            return testsignals::peakNormalised (h);
        }
        case Truth::Room:
        {
            std::mt19937 rng (11);
            std::normal_distribution<double> gauss (0.0, 1.0);
            std::vector<double> h ((size_t) std::lround (3.0 * rate));
            for (size_t i = 0; i < h.size(); ++i)
                h[i] = gauss (rng) * std::pow (10.0, -3.0 * ((double) i / rate) / 2.3);
            h[0] = 4.0;
            return testsignals::peakNormalised (h);
        }
    }
    return {};
}

// Third-octave RMS difference (dB) over 50 Hz-12.5 kHz, after removing the mean level.
double thirdOctaveRmsDb (const std::vector<double>& measured, const std::vector<double>& truth, double rate)
{
    const auto a = testsignals::thirdOctaveLevelsDb (measured, rate, 50.0, 12500.0, 1 << 18);
    const auto b = testsignals::thirdOctaveLevelsDb (truth, rate, 50.0, 12500.0, 1 << 18);
    double mean = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        mean += a[i] - b[i];
    mean /= (double) a.size();
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i] - mean) * (a[i] - b[i] - mean);
    return std::sqrt (sum / (double) a.size());
}

// T30 (s) from the Schroeder backward integral, fitted over -5 to -35 dB.
double t30Seconds (const std::vector<double>& ir, double rate)
{
    std::vector<double> schroeder (ir.size());
    double acc = 0.0;
    for (size_t i = ir.size(); i-- > 0;)
        schroeder[i] = acc += ir[i] * ir[i];
    double st = 0, sy = 0, stt = 0, sty = 0, n = 0;
    for (size_t i = 0; i < ir.size(); ++i)
    {
        const double db = 10.0 * std::log10 (schroeder[i] / schroeder[0] + 1e-300);
        if (db <= -5.0 && db >= -35.0)
        {
            const double t = (double) i / rate;
            st += t;
            sy += db;
            stt += t * t;
            sty += t * db;
            ++n;
        }
    }
    const double slope = (n * sty - st * sy) / (n * stt - st * st);
    return -60.0 / slope;
}

class CaptureAccuracy : public ::testing::Test
{
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path()
              / ("tessivo-accuracy-" + std::to_string (::getpid()) + "-"
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    void TearDown() override { fs::remove_all (dir); }
};

// The program's own sweep law at any rate: 0.5 s before, 1 s after, -3 dBFS.
std::vector<double> sweepAt (double rate, bool linear, double seconds)
{
    if (linear)
        return testsignals::makeLinearSweep (rate, seconds, 20.0, 20000.0, (int) (0.005 * rate), (int) (0.5 * rate),
                                             (int) rate);
    return tools::syncSweep (rate, 20.0, 20000.0, seconds, 0.02, 0.005, 0.5, 1.0, 0.7079457843841379);
}

enum class Expect
{
    Clean,   // written, no warning
    Warned,  // written, with a warning
    Refused, // the job fails, nothing written
};

TEST_F (CaptureAccuracy, TableOfCapturesAgainstTheirTruth)
{
    struct Case
    {
        const char* name;
        double rate;
        bool linear;
        Truth truth;
        double latencySec;
        double noiseDb;       // below the capture's peak; 0 = none
        double dc;            // offset added, relative to the capture's peak
        double cutBeforeEnd;  // seconds of the sweep's end not recorded
        Expect expect;
        double toleranceDb;   // third-octave RMS against the truth
        bool aligned = false; // onto a reference peak at sample 576
    };
    const Case cases[] = {
        { "48k ess close", 48000, false, Truth::Cabinet, 0.006, 70, 0, 0, Expect::Clean, 0.02 },
        { "48k linear close", 48000, true, Truth::Cabinet, 0.006, 70, 0, 0, Expect::Clean, 0.02 },
        { "44.1k ess", 44100, false, Truth::Cabinet, 0.006, 70, 0, 0, Expect::Clean, 0.02 },
        { "88.2k ess", 88200, false, Truth::Cabinet, 0.006, 70, 0, 0, Expect::Clean, 0.02 },
        { "96k ess 2000 smp late", 96000, false, Truth::Cabinet, 2000 / 96000.0, 70, 0, 0, Expect::Clean, 0.02 },
        { "96k linear", 96000, true, Truth::Cabinet, 0.006, 70, 0, 0, Expect::Clean, 0.02 },
        { "192k ess", 192000, false, Truth::Cabinet, 0.006, 70, 0, 0, Expect::Clean, 0.05 },
        { "48k ess 2 s late", 48000, false, Truth::Cabinet, 2.0, 70, 0, 0, Expect::Clean, 0.02 },
        { "48k ess 2 s late, aligned", 48000, false, Truth::Cabinet, 2.0, 70, 0, 0, Expect::Clean, 0.02, true },
        { "96k linear 2000 smp late, aligned", 96000, true, Truth::Cabinet, 2000 / 96000.0, 70, 0, 0, Expect::Clean, 0.02, true },
        { "48k linear 2 s late", 48000, true, Truth::Cabinet, 2.0, 70, 0, 0, Expect::Clean, 0.02 },
        { "48k ess noise -40 dB", 48000, false, Truth::Cabinet, 0.006, 40, 0, 0, Expect::Clean, 0.3 },
        { "48k linear noise -40 dB", 48000, true, Truth::Cabinet, 0.006, 40, 0, 0, Expect::Clean, 0.3 },
        { "48k linear DC 10 %", 48000, true, Truth::Cabinet, 0.006, 70, 0.1, 0, Expect::Clean, 0.05 },
        { "48k ess peak at 0, no latency", 48000, false, Truth::PeakAtZero, 0.0, 70, 0, 0, Expect::Clean, 0.05 },
        { "48k ess far mic", 48000, false, Truth::FarMic, 0.006, 70, 0, 0, Expect::Clean, 0.05 },
        { "48k ess room T30 2.3 s", 48000, false, Truth::Room, 0.006, 90, 0, 0, Expect::Clean, 0.1 },
        { "48k ess stopped 10 ms early", 48000, false, Truth::Cabinet, 0.006, 70, 0, 1.01, Expect::Warned, 0.5 },
        { "48k ess stopped 1 s early", 48000, false, Truth::Cabinet, 0.006, 70, 0, 2.0, Expect::Refused, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sweep = sweepAt (c.rate, c.linear, 3.0);
        const auto ir = truthIr (c.truth, c.rate);
        const int latency = (int) std::lround (c.latencySec * c.rate);
        auto response = testsignals::makeCapture (sweep, ir, latency, c.noiseDb, 5, 0);
        // The sweep file ends 1 s after the sweep: cutting 1 s + x stops the take x before its end.
        if (c.cutBeforeEnd > 0)
            response.resize (std::min (response.size(), (size_t) latency + sweep.size() - (size_t) std::lround (c.cutBeforeEnd * c.rate)));
        if (c.dc != 0)
        {
            const double peak = dsp::peakMagnitude (response);
            for (auto& v : response)
                v += c.dc * peak;
        }
        dsp::DeconvolveParams p;
        p.sweepPath = (dir / "sweep.wav").string();
        p.responsePath = (dir / (std::string (c.name) + ".wav")).string();
        p.outputDir = (dir / "out").string();
        if (c.aligned)
            p.referencePeak = 576;
        dsp::writeWav32Float (p.sweepPath, c.rate, sweep);
        dsp::writeWav32Float (p.responsePath, c.rate, response);

        std::vector<std::string> lines;
        auto progress = [&] (const std::string& l) { lines.push_back (l); };
        if (c.expect == Expect::Refused)
        {
            EXPECT_THROW (dsp::deconvolve (p, progress), std::runtime_error);
            EXPECT_FALSE (fs::exists (dir / "out" / (std::string (c.name) + " - IR.wav")));
            continue;
        }
        const auto r = dsp::deconvolve (p, progress);
        EXPECT_EQ (r.sweepType, c.linear ? "linear" : "ess");
        const auto written = dsp::loadWav (r.outputPath).samples;
        const double error = thirdOctaveRmsDb (written, ir, c.rate);
        EXPECT_LT (error, c.toleranceDb);
        // The latency is the first arrival's: the capture's delay plus the IR's own
        // (its first arrival peaks at sample 2 unless trimmed), within 0.5 ms.
        const int ownDelay = c.truth == Truth::PeakAtZero ? 0 : 2;
        EXPECT_NEAR (r.delaySamples, latency + ownDelay, 0.0005 * c.rate);
        if (c.expect == Expect::Clean)
        {
            EXPECT_TRUE (r.warnings.empty()) << r.warnings.front();
        }
        else
        {
            EXPECT_FALSE (r.warnings.empty());
        }
        for (const auto& w : r.warnings)
            EXPECT_NE (std::find (lines.begin(), lines.end(), "WARNING: " + w), lines.end()) << w;
        if (c.aligned)
        {
            EXPECT_EQ (dsp::peakIndex (written), 576);
        }
        if (c.truth == Truth::Room)
        {
            EXPECT_NEAR (t30Seconds (written, c.rate), 2.3, 0.23);
        }
        if (c.truth == Truth::Cabinet && c.expect == Expect::Clean && ! c.aligned)
        {
            EXPECT_LE (r.irLength, 2 * (int) ir.size()) << "a cabinet keeps a short IR";
        }
        std::printf ("%-30s %-6s error %.4f dB, delay %d (true %d), length %d\n", c.name,
                     r.sweepType.c_str(), error, r.delaySamples, latency + ownDelay, r.irLength);
    }
}

TEST_F (CaptureAccuracy, ResponsesWithoutASweepAreRefused)
{
    const double rate = 48000;
    const auto sweep = sweepAt (rate, false, 3.0);
    std::mt19937 rng (2);
    std::normal_distribution<double> gauss (0.0, 0.1);
    std::vector<double> noise (sweep.size() + 4800);
    for (auto& v : noise)
        v = gauss (rng);
    dsp::DeconvolveParams p;
    p.sweepPath = (dir / "sweep.wav").string();
    p.responsePath = (dir / "noise.wav").string();
    dsp::writeWav32Float (p.sweepPath, rate, sweep);
    dsp::writeWav32Float (p.responsePath, rate, noise);
    try
    {
        dsp::deconvolve (p, {});
        ADD_FAILURE() << "a take of noise alone was accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE (std::string (e.what()).find ("No sweep found in the response"), std::string::npos) << e.what();
    }
    EXPECT_FALSE (fs::exists (dir / "noise - IR.wav"));
}

// A blend of an IR with itself gives the IR back, on the IR's own peak sample, also
// for IRs trimmed to peak at their first samples (there a few samples later).
TEST_F (CaptureAccuracy, BlendOfAnIrWithItselfIsThatIr)
{
    const double rate = 48000;
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> uni (-1.0, 1.0);
    std::vector<double> probe (24000);
    for (auto& v : probe)
        v = uni (rng);
    const auto sweepPath = (dir / "sweep.wav").string(), probePath = (dir / "probe.wav").string();
    dsp::writeWav32Float (sweepPath, rate, sweepAt (rate, false, 3.0));
    dsp::writeWav32Float (probePath, rate, probe);
    for (int peakAt : { 0, 1, 2, 3, 4, 5, 19, 576 })
    {
        SCOPED_TRACE (peakAt);
        auto a = testsignals::makeCabinetIr (rate, 0.05);
        const int p = dsp::peakIndex (a);
        if (peakAt < p)
            a.erase (a.begin(), a.begin() + (p - peakAt));
        else
            a.insert (a.begin(), (size_t) (peakAt - p), 0.0);
        const auto path = (dir / ("A" + std::to_string (peakAt) + ".wav")).string();
        dsp::writeWav32Float (path, rate, a);
        dsp::BlendParams params;
        params.primaryPath = params.secondaryPath = path;
        params.noisePath = probePath;
        params.sweepPath = sweepPath;
        params.outputName = "blend" + std::to_string (peakAt);
        params.bitDepth = "32-bit";
        const auto r = dsp::blend (params, {});
        const auto written = dsp::loadWav (r.outputPath).samples;
        // Peaks at the first samples move to sample 4: the blend keeps its onset's ringing.
        EXPECT_EQ (dsp::peakIndex (written), std::max (peakAt, 4));
        EXPECT_LT (thirdOctaveRmsDb (written, a, rate), 0.05);
        EXPECT_TRUE (r.warnings.empty());
        EXPECT_LT (r.reconvErrorDb, -30.0);
    }
}
} // namespace
