// The harmonics command end to end: an exponential sweep played through a known
// linear filter and a known memoryless polynomial, then the kernels the command
// writes are checked against what the polynomial predicts.

#include "dsp/Fft.h"
#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
// Every generated file is written at this rate, and it turns sample offsets into ms and FFT bins
// into Hz throughout the tests.
constexpr double kRate = 48000.0;
constexpr double kSweepSeconds = 3.0;
// With these constants the gap between the fundamental's peak and order n is ln(n) x 3 / ln(1000)
// x 48000 samples. That is about 14449 for order 2, 22902 for order 3 and 28899 for order 4, so
// order 2 sits closest to the fundamental and order 4 furthest before it.
constexpr double kF1 = 20.0, kF2 = 20000.0;
// The mild linear part of the simulated device: a 3-tap smoother, unity at DC.
const std::vector<double> kFilter = { 0.25, 0.5, 0.25 };

// The taps give H = 0.5 + 0.5 cos(2 pi f / rate), which equals cos^2(pi f / rate): 1 at DC, 0.5 at
// 12 kHz and 0 at 24 kHz. It is real and never negative, so it is also the magnitude the level
// predictions use.
double filterGain (double hz) // |H(f)| of kFilter
{
    const double c = std::cos (M_PI * hz / kRate);
    return c * c;
}

// Response: sweep -> kFilter -> y = x + a2 x^2 + a3 x^3, 300 samples late, a tail of silence.
std::vector<double> deviceResponse (const std::vector<double>& sweep, double a2, double a3)
{
    // Full mode lengthens the sweep by two samples. The polynomial acts on the filtered signal, so
    // a harmonic of order N heard at f comes from the sweep at f/N scaled by |H(f/N)|. That is why
    // the predictions use filterGain at fc/2 and fc/3.
    auto lin = dsp::fftConvolve (sweep, kFilter, dsp::ConvMode::Full);
    for (double& v : lin)
        v = v + a2 * v * v + a3 * v * v * v;
    return testsignals::withSilence (std::move (lin), 300, 12000);
}

// Holds what readRaw found in one WAV: the fmt format tag (3 is IEEE float), bits per sample, the
// rate, the decoded samples and the text after the ICMT tag. Fields keep their defaults when the
// chunk is absent.
struct RawWav
{
    int format = 0, bits = 0;
    double rate = 0;
    std::vector<double> samples; // as stored, not rescaled
    std::string icmt;
};

// Copies four bytes in host byte order, which matches the little-endian WAV fields only on a
// little-endian machine; the caller must keep at+4 within the string.
uint32_t u32 (const std::string& b, size_t at)
{
    uint32_t v;
    std::memcpy (&v, b.data() + at, 4);
    return v;
}

// Reads the file whole and walks the RIFF chunks from byte 12, past the RIFF header, decoding fmt
// and data by hand so tests can check the stored format and bit depth. A file that cannot be
// opened or is shorter than 12 bytes yields an empty RawWav.
RawWav readRaw (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string b = ss.str();
    RawWav w;
    if (b.size() < 12)
        return w;
    // Each chunk is an 8-byte header (id, then little-endian size) followed by its body, and the
    // loop needs a full header left to go on.
    for (size_t pos = 12; pos + 8 <= b.size();)
    {
        const std::string id = b.substr (pos, 4);
        const uint32_t size = u32 (b, pos + 4);
        const size_t body = pos + 8;
        // A size running past the end of the file ends the walk, keeping what was decoded so far.
        if (body + size > b.size())
            break;
        if (id == "fmt ")
        {
            // Format tag at body offset 0, rate at 4 and bits per sample at 14, as in the standard
            // fmt layout.
            w.format = static_cast<unsigned char> (b[body]) | (static_cast<unsigned char> (b[body + 1]) << 8);
            w.rate = u32 (b, body + 4);
            w.bits = static_cast<unsigned char> (b[body + 14]);
        }
        else if (id == "data")
        {
            // Bytes per sample come from the fmt chunk, so fmt must come before data for samples
            // to decode. A value of 32 gives 4-byte float reads and 24 gives the 3-byte path.
            const size_t bytes = static_cast<size_t> (w.bits / 8);
            for (size_t i = 0; i + bytes <= size; i += bytes)
            {
                if (w.format == 3)
                {
                    float v;
                    std::memcpy (&v, b.data() + body + i, 4);
                    w.samples.push_back (v);
                }
                else
                {
                    // The three little-endian bytes go into the top 24 bits so the sign bit lands
                    // on bit 31, and the arithmetic shift by 8 sign-extends. For example, bytes 00
                    // 00 80 give 0x80000000, then -8388608, then about -1.0000001 after the
                    // division.
                    int32_t v = (static_cast<unsigned char> (b[body + i]) << 8)
                                | (static_cast<unsigned char> (b[body + i + 1]) << 16)
                                | (static_cast<unsigned char> (b[body + i + 2]) << 24);
                    w.samples.push_back ((v >> 8) / 8388607.0);
                }
            }
        }
        // RIFF pads an odd-sized body to an even length, so an odd size skips one extra byte.
        pos = body + size + (size % 2);
    }
    // The provenance chunk follows the data directly (no pad byte even after odd
    // 24-bit data), so look for it rather than walk to it.
    const size_t at = b.rfind ("INFOICMT");
    // rfind takes the last match. The text starts after the 8-byte tag and the 4-byte size field,
    // and c_str ends it at the first zero byte.
    if (at != std::string::npos)
        w.icmt = std::string (b.c_str() + at + 12);
    return w;
}

// A temporary folder per name and process, wiped both when made and when destroyed. Leftovers of
// an earlier run can never satisfy a check, and each test cleans up even when an assertion returns
// early.
struct Scratch
{
    fs::path dir;
    explicit Scratch (const std::string& name)
    {
        // The process id keeps test binaries running at the same time from sharing a folder.
        dir = fs::temp_directory_path() / ("tessivo_harm_" + name + "_" + std::to_string (::getpid()));
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    ~Scratch() { fs::remove_all (dir); }
    std::string wav (const std::string& name, const std::vector<double>& x, double rate = kRate) const
    {
        const auto p = (dir / name).string();
        // Inputs are written as 32-bit float so the simulated signals reach the command without
        // 16- or 24-bit quantisation.
        dsp::writeWav32Float (p, rate, x);
        return p;
    }
    std::string text (const std::string& name, const std::string& body) const
    {
        const auto p = (dir / name).string();
        std::ofstream (p, std::ios::binary) << body;
        return p;
    }
    std::string path (const std::string& name) const { return (dir / name).string(); }
    // Counts only .wav files whose names contain _measured, the names the command gives its
    // kernels. The bad-input test uses it to prove a failed run left no kernel behind.
    size_t fileCount (const fs::path& in) const
    {
        size_t n = 0;
        for (auto& e : fs::directory_iterator (in))
            n += e.path().extension() == ".wav" && e.path().filename().string().find ("_measured") != std::string::npos;
        return n;
    }
};

// Parsed engine lines of one run.
struct Report
{
    // Stays -1 when no fundamental-peak line was printed.
    int peak = -1;
    // A repeated order overwrites its entry here, while orderLines keeps every line; this lets the
    // free-window test see a duplicate reported twice.
    std::map<int, int> positions;            // order -> expected sample
    std::vector<int> orderLines;              // orders of the pre-delay lines, in order
    // okKeys keeps the order of the OK lines, which the map loses by sorting its keys.
    std::map<std::string, std::string> ok;   // OK key -> path
    std::vector<std::string> okKeys;
    double activeSeconds = 0, envLo = 0, envHi = 0;
};

// Matches each stdout line whole against four fixed formats, leading spaces included, and ignores
// every other line. The regexes are static so they compile once across calls. A later line of the
// same kind overwrites the earlier value.
Report parse (const std::string& out)
{
    Report r;
    std::istringstream in (out);
    std::string line;
    std::smatch m;
    static const std::regex peak (R"(^  Fundamental peak at (\d+)smp$)");
    static const std::regex order (R"(^    Order (\d+): pre-delay [-0-9.]+ms -> sample (-?\d+)$)");
    static const std::regex ok (R"(^  OK (\w+): (.*)$)");
    static const std::regex active (R"(^  Active sweep: ([0-9.]+)s, ([0-9.]+)Hz-([0-9.]+)Hz \(inverse-filter envelope\)$)");
    while (std::getline (in, line))
    {
        if (std::regex_match (line, m, peak))
            r.peak = std::stoi (m[1]);
        else if (std::regex_match (line, m, order))
        {
            r.positions[std::stoi (m[1])] = std::stoi (m[2]);
            r.orderLines.push_back (std::stoi (m[1]));
        }
        else if (std::regex_match (line, m, ok))
        {
            r.ok[m[1]] = m[2];
            r.okKeys.push_back (m[1]);
        }
        else if (std::regex_match (line, m, active))
        {
            r.activeSeconds = std::stod (m[1]);
            r.envLo = std::stod (m[2]);
            r.envHi = std::stod (m[3]);
        }
    }
    return r;
}

// Power-averaged level (dB) of a kernel's spectrum over [lo, hi) Hz.
double bandLevelDb (const std::vector<double>& k, double lo, double hi)
{
    // The kernel is zero-padded to 65536 points, so bins are 48000/65536, about 0.73 Hz, apart.
    // Even the one-third-octave band at 315 Hz, about 73 Hz wide, spans roughly a hundred bins.
    const int n = 1 << 16;
    const auto spectrum = dsp::rfft (k, n);
    double sum = 0;
    int count = 0;
    for (size_t b = 0; b < spectrum.size(); ++b)
    {
        const double f = b * kRate / n;
        if (f >= lo && f < hi)
        {
            sum += std::norm (spectrum[b]);
            ++count;
        }
    }
    // Takes the mean power per bin rather than the sum, so bands of different width compare. max
    // keeps an empty band from dividing by zero, and 1e-300 keeps log10 finite for an all-zero
    // kernel.
    return 10 * std::log10 (sum / std::max (count, 1) + 1e-300);
}

double peakOf (const std::vector<double>& x)
{
    // Returns the largest magnitude, or 0 for an empty vector; sign is ignored, so a negative peak
    // counts.
    double p = 0;
    for (double v : x)
        p = std::max (p, std::abs (v));
    return p;
}

// Inputs shared by the tests: made once, 3 s sweep, 20 Hz - 20 kHz.
class Harmonics : public ::testing::Test
{
protected:
    // The suite's input files live in one Scratch created in SetUpTestSuite and deleted in
    // TearDownTestSuite, so every test reads the same sweep and responses without making them
    // again.
    static inline Scratch* scratch = nullptr;
    static inline std::string sweep, response, responseNoH2, reference;

    static void SetUpTestSuite()
    {
        scratch = new Scratch ("suite");
        const auto s = testsignals::makeEss (kRate, kSweepSeconds, kF1, kF2, 240, 0, 24000);
        sweep = scratch->wav ("sweep.wav", s);
        // a2 = 0.1 and a3 = 0.05 are the values LevelsFollowThePolynomial predicts from. The stem,
        // space included, names the kernels written next to this file in the aligned test.
        response = scratch->wav ("take one.wav", deviceResponse (s, 0.1, 0.05));
        // Same device without the square term, for the check that the second-order kernel then
        // holds only leakage.
        responseNoH2 = scratch->wav ("odd_only.wav", deviceResponse (s, 0.0, 0.05));
        // A 1000-sample alignment reference whose largest magnitude, 1.0, is at sample 200. The
        // 0.4 beside it is smaller, so the peak must be found at 200.
        std::vector<double> ref (1000, 0.0);
        ref[200] = -1.0; // a negative peak counts by magnitude
        ref[201] = 0.4;
        reference = scratch->wav ("ref.wav", ref);
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    static testutil::RunResult run (std::vector<std::string> extra, const std::string& resp = response)
    {
        // Extra options go after sweep and response. resp defaults to the full response, but a
        // test may pass another file.
        std::vector<std::string> args = { "--cli", "harmonics", "--sweep", sweep, "--response", resp };
        args.insert (args.end(), extra.begin(), extra.end());
        return runTessivo (args);
    }
};
} // namespace

TEST_F (Harmonics, PositionsMatchTheSweepRateAndKernelsSitThere)
{
    // Kernels go to a Scratch of their own so this test's files do not mix with the suite's
    // inputs.
    Scratch out ("positions");
    const auto r = run ({ "--out", out.dir.string(), "--no-align" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto rep = parse (r.out);
    ASSERT_GT (rep.peak, 0);
    // Without --orders the run reports orders 2, 3 and 4, in that order.
    ASSERT_EQ (rep.orderLines, (std::vector<int> { 2, 3, 4 }));
    for (int n : { 2, 3, 4 })
    {
        // Expected distance from the fundamental peak back to order n. For order 2 it is 0.6931 x
        // 3 / 6.9078 x 48000, about 14449 samples, and the check allows 2 samples either way.
        const double theory = std::log (n) * kSweepSeconds / std::log (kF2 / kF1) * kRate;
        EXPECT_NEAR (rep.peak - rep.positions.at (n), theory, 2.0) << "order " << n;

        // The harmonic impulse itself lies where it was expected: its envelope peaks at
        // the window's pre-peak length (1200 in free mode with the defaults). A cubic
        // has no 4th harmonic, so that kernel holds only leakage.
        if (n == 4)
            continue;
        const auto k = readRaw (rep.ok.at ("h" + std::to_string (n)));
        // 2400 samples, twice the expected pre-peak length of 1200.
        ASSERT_EQ (k.samples.size(), 2400u);
        // The analytic signal's envelope peaks at the impulse even where the raw samples swing
        // through zero, so the loudest envelope sample locates the kernel; on ties the earliest
        // index is kept.
        const auto analytic = dsp::hilbert (k.samples);
        size_t at = 0;
        for (size_t i = 1; i < analytic.size(); ++i)
            if (std::abs (analytic[i]) > std::abs (analytic[at]))
                at = i;
        EXPECT_NEAR (static_cast<double> (at), 1200.0, 3.0) << "order " << n;
    }
    // The fitted envelope range of the mended inverse filter reads the sweep's true range.
    EXPECT_NEAR (rep.envLo, kF1, 0.5);
    EXPECT_NEAR (rep.envHi, kF2, 50.0);
    EXPECT_NEAR (rep.activeSeconds, kSweepSeconds, 0.01);
}

TEST_F (Harmonics, LevelsFollowThePolynomial)
{
    // Order 1 is cut like the harmonics (same gains), so it is the fundamental's
    // reference in the same scale. For an exponential sweep the N-th harmonic's kernel
    // at output frequency f carries the polynomial's N-th harmonic amplitude of a sine
    // of amplitude |H(f/N)|; the fundamental carries |H(f)| (1 + 3/4 a3 |H(f)|^2).
    const double a2 = 0.1, a3 = 0.05;
    Scratch out ("levels");
    const auto r = run ({ "--out", out.dir.string(), "--no-align", "--orders", "1,2,3" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto rep = parse (r.out);
    const auto h1 = readRaw (rep.ok.at ("h1")).samples;
    const auto h2 = readRaw (rep.ok.at ("h2")).samples;
    const auto h3 = readRaw (rep.ok.at ("h3")).samples;
    ASSERT_FALSE (h1.empty());

    // A sine of amplitude A through the polynomial gives two terms: a3 A^3 sin^3 = a3 A^3 (3 sin x
    // - sin 3x)/4 and a2 A^2 sin^2 = a2 A^2 (1 - cos 2x)/2. So the fundamental gains 3/4 a3 A^3,
    // order 2 gets a2/2 A^2 and order 3 gets a3/4 A^3, the factors used in fundamental, want2 and
    // want3.
    auto fundamental = [&] (double f) { const double g = filterGain (f); return g * (1 + 0.75 * a3 * g * g); };
    // One-third-octave band around 1 kHz, about 891 to 1122 Hz, against which the fundamental's
    // shape is levelled.
    const double at1k = bandLevelDb (h1, 1000 / std::pow (2.0, 1.0 / 6), 1000 * std::pow (2.0, 1.0 / 6));
    for (double fc : { 315.0, 630.0, 1250.0, 2500.0, 5000.0 })
    {
        const double lo = fc / std::pow (2.0, 1.0 / 6), hi = fc * std::pow (2.0, 1.0 / 6);
        const double ref = bandLevelDb (h1, lo, hi);
        // The fundamental itself is untilted although the sweep file ends in silence.
        EXPECT_NEAR (ref - at1k, 20 * std::log10 (fundamental (fc) / fundamental (1000)), 0.3) << fc << " Hz";
        // Harmonic level relative to the fundamental in the same band. At low frequencies, where
        // the gains are close to 1, want2 is about 20 log10(0.05/1.0375) = -26.3 dB and want3
        // about 20 log10(0.0125/1.0375) = -38.4 dB.
        const double want2 = 20 * std::log10 (a2 / 2 * std::pow (filterGain (fc / 2), 2) / fundamental (fc));
        const double want3 = 20 * std::log10 (a3 / 4 * std::pow (filterGain (fc / 3), 3) / fundamental (fc));
        EXPECT_NEAR (bandLevelDb (h2, lo, hi) - ref, want2, 1.0) << fc << " Hz";
        EXPECT_NEAR (bandLevelDb (h3, lo, hi) - ref, want3, 1.0) << fc << " Hz";
    }

    // Without the square term the second-order kernel holds nothing but leakage.
    Scratch odd ("oddonly");
    const auto r2 = run ({ "--out", odd.dir.string(), "--no-align", "--orders", "1,2,3" }, responseNoH2);
    ASSERT_EQ (r2.exitCode, 0) << r2.err;
    const auto rep2 = parse (r2.out);
    const double p1 = peakOf (readRaw (rep2.ok.at ("h1")).samples);
    const double p2 = peakOf (readRaw (rep2.ok.at ("h2")).samples);
    const double p3 = peakOf (readRaw (rep2.ok.at ("h3")).samples);
    // Peaks are compared rather than bands. The second-order kernel must be at least 60 dB below
    // the fundamental, while the third stays within 45 dB of it, near the predicted -38 dB.
    EXPECT_LT (20 * std::log10 (p2 / p1), -60.0);
    EXPECT_GT (20 * std::log10 (p3 / p1), -45.0); // the cube term is still there
}

TEST_F (Harmonics, CalibrationFlatIsNoneAndAStepLowersTheTopBand)
{
    Scratch plain ("cal_none"), flat ("cal_flat"), step ("cal_step");
    // The flat file mixes a quoted header line, CRLF endings, tabs, a third column and a trailing
    // word, yet must still read as 0 dB at every point. The step file rises by 6 dB between 1990
    // and 2010 Hz.
    const auto flatFile = scratch->text ("flat.txt", "\"Sens 1.0 mV/Pa\"\r\n20\t0.0\t0\r\n1000 0 deg\r\n20000 0\r\n");
    const auto stepFile = scratch->text ("step.txt", "20 0\n1990 0\n2010 6\n20000 6\n");
    const std::vector<std::string> common = { "--no-align", "--orders", "2" };
    // Runs harmonics with the given options plus its folder and the common options, and returns
    // the raw result with its parsed report. A failing run is only recorded, so the other runs
    // still happen.
    auto with = [&] (const Scratch& s, std::vector<std::string> more) {
        more.insert (more.end(), { "--out", s.dir.string() });
        more.insert (more.end(), common.begin(), common.end());
        const auto r = run (more);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        return std::make_pair (r, parse (r.out));
    };
    const auto [rn, none] = with (plain, {});
    const auto [rf, flatRep] = with (flat, { "--cal", flatFile });
    const auto [rs, stepRep] = with (step, { "--cal", stepFile });
    // --no-cal after --cal must turn calibration off. This run writes into the same folder under
    // the same names as the first, so the none kernels read below are the ones it left, and they
    // must still match the flat run.
    const auto [rx, ignored] = with (plain, { "--cal", stepFile, "--no-cal" });
    // The notice appears only when a calibration file is applied, on a line of its own.
    EXPECT_NE (rf.out.find ("\n  Applying mic calibration...\n"), std::string::npos);
    EXPECT_EQ (rn.out.find ("Applying mic calibration"), std::string::npos);
    EXPECT_EQ (rx.out.find ("Applying mic calibration"), std::string::npos);

    for (const char* key : { "fundamental", "h2" })
    {
        // A flat 0 dB calibration must leave every sample within 1e-6 and change only the
        // mic_cal_file field of the provenance.
        const auto a = readRaw (none.ok.at (key)), b = readRaw (flatRep.ok.at (key));
        ASSERT_EQ (a.samples.size(), b.samples.size()) << key;
        for (size_t i = 0; i < a.samples.size(); ++i)
            ASSERT_NEAR (a.samples[i], b.samples[i], 1e-6) << key << " sample " << i;
        EXPECT_NE (a.icmt.find (" mic_cal_file=none"), std::string::npos) << a.icmt;
        EXPECT_NE (b.icmt.find (" mic_cal_file=" + flatFile), std::string::npos) << b.icmt;

        // Each file is levelled on its own, so compare the top band against the bottom one.
        const auto c = readRaw (stepRep.ok.at (key)).samples;
        // Only the change between bands counts here. The band above the step (4 to 12 kHz) must
        // drop 6 dB more than the band below it (300 Hz to 1 kHz), within 0.2 dB.
        const double lowBand = bandLevelDb (c, 300, 1000) - bandLevelDb (a.samples, 300, 1000);
        const double highBand = bandLevelDb (c, 4000, 12000) - bandLevelDb (a.samples, 4000, 12000);
        EXPECT_NEAR (highBand - lowBand, -6.0, 0.2) << key;
    }
}

TEST_F (Harmonics, FreeWindowsFilesNamesAndProvenance)
{
    Scratch out ("free");
    // A long window cap makes the spacing decide: order 4 only has a right neighbour,
    // order 3 has both, order 2 sits between order 3 and the fundamental.
    const auto r = run ({ "--out", out.dir.string(), "--no-align", "--kernel-len", "40000", "--kernel-nuke", "150",
                          "--orders", "4, 2,,3,2", "--base-name", "cab" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto rep = parse (r.out);
    // The orders string carries spaces, an empty entry and a repeat, and all are accepted. Each
    // entry is reported in the given order, and the OK lines list each kernel once: fundamental
    // first, then ascending orders.
    EXPECT_EQ (rep.orderLines, (std::vector<int> { 4, 2, 3, 2 })); // a repeated order is reported again, written once
    EXPECT_EQ (rep.okKeys, (std::vector<std::string> { "fundamental", "h2", "h3", "h4" }));
    const int P = rep.peak, p2 = rep.positions.at (2), p3 = rep.positions.at (3), p4 = rep.positions.at (4);
    const int G = 150;
    // Each window is the smallest distance to an adjacent kernel minus the guard band. The gaps
    // are about 5997 samples between orders 4 and 3, 8453 between 3 and 2, and 14449 between 2 and
    // the fundamental. That gives about 5847 for orders 4 and 3 and 8303 for order 2.
    const std::map<int, int> expectedW = { { 4, p3 - p4 - G }, { 3, std::min (p3 - p4, p2 - p3) - G },
                                           { 2, std::min (p2 - p3, P - p2) - G } };
    // Highest order first (ascending position).
    const auto h4At = r.out.find ("Saved h4: cab_h4_measured.wav  (window " + std::to_string (expectedW.at (4))
                                  + "smp @ sample " + std::to_string (p4) + ")");
    const auto h3At = r.out.find ("Saved h3: cab_h3_measured.wav");
    const auto h2At = r.out.find ("Saved h2: cab_h2_measured.wav");
    // The h4 line must also name its window and position, and the saved lines must come in the
    // order h4, h3, h2.
    ASSERT_NE (h4At, std::string::npos) << r.out;
    EXPECT_LT (h4At, h3At);
    EXPECT_LT (h3At, h2At);
    EXPECT_NE (r.out.find ("  Saved fundamental: cab_fundamental_measured.wav\n"), std::string::npos);
    // --base-name replaces the response's stem, and the OK path is the full path inside the --out
    // folder.
    EXPECT_EQ (rep.ok.at ("fundamental"), (out.dir / "cab_fundamental_measured.wav").string());

    for (const auto& [n, W] : expectedW)
    {
        const auto k = readRaw (rep.ok.at ("h" + std::to_string (n)));
        // With no bit depth given, free-mode kernels come out as 32-bit float, format tag 3.
        EXPECT_EQ (k.format, 3);
        EXPECT_EQ (k.bits, 32);
        EXPECT_EQ (static_cast<int> (k.samples.size()), W) << n;
        char predelay[32];
        // Pre-delay in ms to three decimals; for order 2 it is about 14449 / 48000 x 1000 = 301.03
        // ms.
        std::snprintf (predelay, sizeof predelay, "%.3f", (P - rep.positions.at (n)) / kRate * 1000);
        char range[64];
        std::snprintf (range, sizeof range, "%.1f-%.1f", rep.envLo, rep.envHi);
        // Everything up to the duration must match exactly. The margin is half the window, the
        // fade-in equals the 150-sample guard, and the range is the printed envelope at one
        // decimal.
        const std::string expectedHead = "Tessivo: sweep_type=ess-measured-harmonic sweep_file=" + sweep
                                         + " resp_file=" + response + " extraction_margin_smp=" + std::to_string (W / 2)
                                         + " sweep_range_hz=" + range + " ir_length_smp=" + std::to_string (W)
                                         + " fade_in_smp=150 norm_level_db=-6.0"
                                           " harmonic_method=measured (Farina ESS harmonic separation) harmonic_order="
                                         + std::to_string (n) + " harmonic_predelay_ms=" + predelay
                                         + " harmonic_window_smp=" + std::to_string (W) + " sweep_active_duration_s=";
        EXPECT_EQ (k.icmt.substr (0, expectedHead.size()), expectedHead);
        // min keeps substr valid when the comment is shorter than the expected head. stod then
        // reads the leading duration and ignores the rest, which must still hold
        // mic_cal_file=none.
        const auto tail = k.icmt.substr (std::min (expectedHead.size(), k.icmt.size()));
        EXPECT_NEAR (std::stod (tail), rep.activeSeconds, 0.0051) << tail;
        EXPECT_NE (tail.find (" mic_cal_file=none"), std::string::npos) << tail;
    }
    char range[64];
    std::snprintf (range, sizeof range, "%.1f-%.1f", rep.envLo, rep.envHi);
    const auto f = readRaw (rep.ok.at ("fundamental"));
    // The fundamental is 4096 samples. Its peak is at -6 dBFS, 10^(-6/20) = 0.5012, and falls at
    // sample 80, the margin its provenance reports.
    EXPECT_EQ (f.samples.size(), 4096u);
    EXPECT_NEAR (peakOf (f.samples), std::pow (10.0, -6.0 / 20), 1e-6);
    EXPECT_NEAR (std::abs (f.samples[80]), peakOf (f.samples), 1e-9);
    EXPECT_EQ (f.icmt, "Tessivo: sweep_type=ess sweep_file=" + sweep + " resp_file=" + response
                           + " extraction_margin_smp=80 sweep_range_hz=" + range
                           + " ir_length_smp=4096 fade_in_smp=8 fade_out_ms=4.0 norm_level_db=-6.0"
                             " harmonic_method=measured (Farina ESS harmonic separation) mic_cal_file=none");
    // The loudest harmonic kernel sits at the group level.
    double loudest = 0;
    // Harmonic kernels are levelled as a group: only the loudest reaches -17.5 dBFS, 10^(-17.5/20)
    // = 0.1334, so their relative levels survive.
    for (int n : { 2, 3, 4 })
        loudest = std::max (loudest, peakOf (readRaw (rep.ok.at ("h" + std::to_string (n))).samples));
    EXPECT_NEAR (loudest, std::pow (10.0, -17.5 / 20), 1e-6);
}

TEST_F (Harmonics, AlignedWindowsAndDefaultsNextToTheResponse)
{
    // No --out, no --base-name: files go next to the response, named from its stem.
    const auto r = run ({ "--reference", reference, "--bit-depth", "24", "--kernel-len", "20000" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto rep = parse (r.out);
    // Without --out the kernels go next to the response, named from its stem with the space kept.
    const std::string dir = fs::path (response).parent_path().string();
    EXPECT_EQ (rep.ok.at ("fundamental"), dir + "/take one_fundamental_measured.wav");
    // A 120-sample shift moves the fundamental's peak from its free margin of 80 to the
    // reference's sample 200, lengthening it from 4096 to 4216.
    EXPECT_NE (r.out.find ("\n  Alignment reference peak: sample 200 (ref.wav)\n"
                          "  Fundamental aligned: shifted -120smp, length 4096->4216smp, frequency response unchanged to -300.0dB\n"
                          "  Saved fundamental: take one_fundamental_measured.wav\n"),
               std::string::npos)
        << r.out;
    const auto f = readRaw (rep.ok.at ("fundamental"));
    // --bit-depth 24 applies to every kernel, read here through the 3-byte path of readRaw.
    EXPECT_EQ (f.bits, 24);
    ASSERT_EQ (f.samples.size(), 4216u);
    EXPECT_NEAR (std::abs (f.samples[200]), peakOf (f.samples), 1e-7);

    const int P = rep.peak, p2 = rep.positions.at (2), p3 = rep.positions.at (3), p4 = rep.positions.at (4);
    struct Want
    {
        int order, pre, W;
    };
    // Aligned windows start 200 samples before the expected position and reach the right
    // neighbour's spacing less 100, capped by --kernel-len 20000. That is about 200 + 5997 - 100 =
    // 6097 for order 4 and 200 + 14449 - 100 = 14549 for order 2, both below the cap.
    const Want wants[] = { { 4, 200, std::min (200 + (p3 - p4 - 100), 20000) },
                           { 3, 200, std::min (200 + (p2 - p3 - 100), 20000) },
                           { 2, 200, std::min (200 + (P - p2 - 100), 20000) } };
    for (const auto& w : wants)
    {
        const auto k = readRaw (rep.ok.at ("h" + std::to_string (w.order)));
        EXPECT_EQ (k.bits, 24);
        EXPECT_EQ (static_cast<int> (k.samples.size()), w.W) << w.order;
        EXPECT_NE (k.icmt.find (" extraction_margin_smp=200 "), std::string::npos) << k.icmt;
        EXPECT_NE (k.icmt.find (" fade_in_smp=100 "), std::string::npos) << k.icmt;
        std::smatch m;
        const std::regex line ("\n    Order " + std::to_string (w.order) + R"(: extracted aligned @ sample (\d+) \(window )"
                               + std::to_string (w.W) + "smp\\)\n");
        // The order's line reports where in its window the impulse was found, which must be near
        // the 200-sample pre-peak.
        ASSERT_TRUE (std::regex_search (r.out, m, line)) << r.out;
        if (w.order != 4) // a cubic has no 4th harmonic: nothing to find there
        {
            EXPECT_NEAR (std::stoi (m[1]), 200, 3) << w.order;
        }
    }
    // No window in this run needed clamping.
    EXPECT_EQ (r.out.find ("clamped"), std::string::npos);
    // These kernels sit in the suite's shared folder rather than a Scratch, so they are deleted by
    // hand.
    for (const auto& [key, path] : rep.ok)
        fs::remove (path);

    // A reference peak further out than the spacing allows is clamped for the orders
    // that have a left neighbour.
    std::vector<double> far (12000, 0.0);
    far[9000] = 1.0;
    const auto farRef = scratch->wav ("far.wav", far);
    Scratch out ("clamped");
    const auto c = run ({ "--out", out.dir.string(), "--reference", farRef, "--kernel-len", "20000" });
    ASSERT_EQ (c.exitCode, 0) << c.err;
    const auto crep = parse (c.out);
    const int left3 = crep.positions.at (3) - crep.positions.at (4);
    EXPECT_NE (c.out.find ("  [clamped to " + std::to_string (left3 - 100) + "smp by neighbor spacing, wanted 9000]"),
               std::string::npos)
        << c.out;
}

TEST_F (Harmonics, BadInputFailsWithItsMessageAndWritesNothing)
{
    // The same sweep at 44.1 kHz, set against the 48 kHz response, triggers the rate check.
    const auto s = testsignals::makeEss (44100.0, kSweepSeconds, kF1, kF2, 240, 0, 24000);
    const auto sweep441 = scratch->wav ("sweep441.wav", s, 44100.0);
    const auto linear = scratch->wav ("linear.wav", testsignals::makeLinearSweep (kRate, kSweepSeconds));
    const auto emptyCal = scratch->text ("empty.txt", "");
    const auto commaCal = scratch->text ("comma.txt", "Freq,dB\n20,0.5\n1000,0.1\n20000,-1\n");
    const auto missingCal = scratch->path ("missing.txt");
    const auto calFolder = scratch->path ("calfolder");
    fs::create_directories (calFolder);
    // A plain file standing where a folder must be created, so an --out under it cannot be made.
    const auto blocker = scratch->text ("blocker", "a file where a folder should be");

    // An empty error means only the FAILED: prefix is checked. progressShown tells whether the run
    // printed Loading sweep..., which separates option checks made before loading from failures
    // found later.
    struct Row
    {
        const char* name;
        std::vector<std::string> args; // after --cli harmonics
        std::string error;             // whole standard error
        bool progressShown;            // whether the run got as far as loading
    };
    const std::vector<Row> rows = {
        { "linear sweep", { "--sweep", linear, "--response", response },
          "FAILED: Measured harmonic separation requires a true exponential (ESS) sweep\n", true },
        { "rates differ", { "--sweep", sweep441, "--response", response }, "FAILED: Sample rate mismatch\n", true },
        { "calibration missing", { "--sweep", sweep, "--response", response, "--cal", missingCal },
          "FAILED: Cannot open calibration file: " + missingCal + "\n", true },
        { "calibration is a folder", { "--sweep", sweep, "--response", response, "--cal", calFolder },
          "FAILED: Cannot open calibration file: " + calFolder + "\n", true },
        { "calibration empty", { "--sweep", sweep, "--response", response, "--cal", emptyCal },
          "FAILED: Calibration file has no calibration points (expected lines of frequency in Hz and deviation in dB "
          "separated by spaces or tabs): " + emptyCal + "\n", true },
        { "calibration comma-separated", { "--sweep", sweep, "--response", response, "--cal", commaCal },
          "FAILED: Calibration file has no calibration points (expected lines of frequency in Hz and deviation in dB "
          "separated by spaces or tabs): " + commaCal + "\n", true },
        { "order before the recording", { "--sweep", sweep, "--response", response, "--orders", "2,5000" }, "", true },
        { "window too long for the recording", { "--sweep", sweep, "--response", response, "--kernel-len", "400000" }, "", true },
        { "order zero", { "--sweep", sweep, "--response", response, "--orders", "2,0" },
          "FAILED: Order 0 is not a harmonic order: orders are whole numbers of 1 or more (1 is the fundamental)\n", false },
        { "negative order", { "--sweep", sweep, "--response", response, "--orders", "-3" },
          "FAILED: Order -3 is not a harmonic order: orders are whole numbers of 1 or more (1 is the fundamental)\n", false },
        { "negative guard band", { "--sweep", sweep, "--response", response, "--kernel-nuke", "-5" },
          "FAILED: Guard band (kernel nuke) of -5 samples is negative: it must be 0 or more\n", false },
        { "output folder under a file", { "--sweep", sweep, "--response", response, "--out", blocker + "/sub" }, "", true },
        // Exponents too large for an int: infinite gains, refused before any
        // kernel is written (the fundamental alone would be fine in the second).
        { "level beyond any double", { "--sweep", sweep, "--response", response, "--level", "1e99999999999" },
          "FAILED: Harmonic extraction gave invalid samples (NaN or infinity), nothing written for: " + response + "\n",
          true },
        { "level beyond the float range", { "--sweep", sweep, "--response", response, "--level", "800" },
          "FAILED: Harmonic extraction gave invalid samples (NaN or infinity), nothing written for: " + response + "\n",
          true },
        { "harmonic peak beyond any double",
          { "--sweep", sweep, "--response", response, "--harmonic-peak-db", "1e99999999999" },
          "FAILED: Harmonic extraction gave invalid samples (NaN or infinity), nothing written for: " + response + "\n",
          true },
    };
    for (const auto& row : rows)
    {
        // &row - rows.data() is the row's index, giving each row its own empty folder.
        Scratch out (std::string ("bad_") + std::to_string (&row - rows.data()));
        std::vector<std::string> args = { "--cli", "harmonics" };
        args.insert (args.end(), row.args.begin(), row.args.end());
        // Rows that name their own --out keep it, so the count below still looks at the fresh,
        // empty folder.
        if (std::find (args.begin(), args.end(), "--out") == args.end())
            args.insert (args.end(), { "--out", out.dir.string() });
        args.push_back ("--no-align");
        const auto r = runTessivo (args);
        // Every refusal here exits 1, prints no OK line and leaves no measured kernel in the
        // folder.
        EXPECT_EQ (r.exitCode, 1) << row.name;
        EXPECT_EQ (r.out.find ("OK "), std::string::npos) << row.name;
        EXPECT_EQ (out.fileCount (out.dir), 0u) << row.name;
        EXPECT_EQ (r.out.find ("Loading sweep...") != std::string::npos, row.progressShown) << row.name;
        if (! row.error.empty())
            EXPECT_EQ (r.err, row.error) << row.name;
        else
            EXPECT_EQ (r.err.rfind ("FAILED: ", 0), 0u) << row.name << ": " << r.err;
    }
    // Order 5000 lies ln(5000) / ln(1000) x 144000, about 177550 samples, before the fundamental.
    // That is beyond the start of the recording, so the message reports a negative sample.
    const auto early = run ({ "--orders", "2,5000", "--no-align" });
    EXPECT_TRUE (std::regex_match (early.err, std::regex (R"(FAILED: Order 5000 falls too close to \(or before\) the start of the recording \(sample -\d+\)\n)")))
        << early.err;
    const auto unwritable = run ({ "--out", blocker + "/sub", "--no-align" });
    // The failure to create the folder must name the file in the way.
    EXPECT_NE (unwritable.err.find (blocker), std::string::npos) << unwritable.err;

    // Missing required options.
    auto noSweep = runTessivo ({ "--cli", "harmonics", "--response", response });
    // Missing required options exit 2 with an error: line, unlike run failures, which exit 1 with
    // FAILED:.
    EXPECT_EQ (noSweep.exitCode, 2);
    EXPECT_EQ (noSweep.err, "error: missing required option --sweep\n");
    auto noResponse = runTessivo ({ "--cli", "harmonics", "--sweep", sweep });
    EXPECT_EQ (noResponse.exitCode, 2);
    EXPECT_EQ (noResponse.err, "error: missing required option --response\n");
}
