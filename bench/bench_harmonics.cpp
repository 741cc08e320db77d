// The measured harmonic extraction on a 10 s, 48 kHz capture (a cabinet-like
// IR followed by a mild polynomial distortion), with and without microphone
// calibration, against the unit U = one full-length fftConvolve of the
// response with the sweep's inverse filter, measured in the same run.
//
// Prints U, each variant in U (first, uncached run and the median of later
// ones, interleaved with U so both see the same machine load), a per-step
// breakdown from the arrival times of the job's own progress lines, and the
// process's peak resident memory.

#include "dsp/Fft.h"
#include "dsp/Harmonics.h"
#include "dsp/Sweep.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
using Clock = std::chrono::steady_clock;

double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

double peakRssMb()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0; // kilobytes on Linux
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

struct Setup
{
    std::filesystem::path dir;
    dsp::HarmonicMeasuredParams plain, calibrated;
    std::vector<double> response, inverse;

    Setup()
    {
        dir = std::filesystem::temp_directory_path() / ("tessivo-bench-harm-" + std::to_string (::getpid()));
        std::filesystem::create_directories (dir);
        const auto sweep = testsignals::makeEss (kRate, 10.0, 20.0, 20000.0, 240, 0, static_cast<int> (kRate));
        auto capture = testsignals::makeCapture (sweep, testsignals::makeCabinetIr (kRate), 300, 80.0, 7);
        for (double& v : capture)
            v = v + 0.05 * v * v + 0.02 * v * v * v;
        dsp::writeWav24 ((dir / "sweep.wav").string(), kRate, sweep);
        dsp::writeWav24 ((dir / "capture.wav").string(), kRate, testsignals::peakNormalised (capture));
        std::vector<double> ref (2048, 0.0);
        ref[100] = 1.0;
        dsp::writeWav24 ((dir / "ref.wav").string(), kRate, ref);
        // A typical maker's file: a header and a few hundred log-spaced points.
        std::ofstream cal (dir / "mic.txt");
        cal << "\"Sens Factor =-1.2dB, SERNO: 0001\"\n";
        for (int i = 0; i <= 400; ++i)
        {
            const double f = 10.0 * std::pow (2400.0, i / 400.0);
            cal << f << "\t" << 1.5 * std::sin (std::log (f)) << "\t0\n";
        }
        cal.close();

        plain.sweepPath = (dir / "sweep.wav").string();
        plain.responsePath = (dir / "capture.wav").string();
        plain.outputDir = (dir / "out").string();
        plain.referencePath = (dir / "ref.wav").string();
        calibrated = plain;
        calibrated.micCalPath = (dir / "mic.txt").string();

        // The unit's operands, as the job has them: the loaded response and the inverse filter.
        response = dsp::loadWav (plain.responsePath).samples;
        inverse = dsp::makeEssInverse (dsp::loadWav (plain.sweepPath).samples, kRate).inverse;
    }
    ~Setup() { std::filesystem::remove_all (dir); }
};

Setup& setup()
{
    static Setup s;
    return s;
}

double timeUnit()
{
    const auto t0 = Clock::now();
    auto y = dsp::fftConvolve (setup().response, setup().inverse, dsp::ConvMode::Full);
    benchmark::DoNotOptimize (y.data());
    return seconds (Clock::now() - t0);
}

// What the calibration cannot do without: the real transform of the whole deconvolution
// at its own length n and the inverse back. Its cost is set by n's factors, which are
// the capture's, so the bench reports it beside the step it bounds.
double timeCalibrationTransforms()
{
    const auto& s = setup();
    const std::vector<double> x (s.response.size() + s.inverse.size() - 1, 1e-3);
    const int n = static_cast<int> (x.size());
    const auto t0 = Clock::now();
    auto back = dsp::irfft (dsp::rfft (x, n), n);
    benchmark::DoNotOptimize (back.data());
    return seconds (Clock::now() - t0);
}

// One extraction; returns its time and the time spent after each progress line.
double timeJob (const dsp::HarmonicMeasuredParams& p, std::vector<std::pair<std::string, double>>* steps)
{
    std::vector<std::pair<std::string, Clock::time_point>> marks;
    const auto t0 = Clock::now();
    dsp::harmonicExtractMeasured (p, [&] (const std::string& line) { marks.emplace_back (line, Clock::now()); });
    const auto t1 = Clock::now();
    if (steps != nullptr)
    {
        steps->clear();
        for (std::size_t i = 0; i < marks.size(); ++i)
            steps->emplace_back (marks[i].first,
                                 seconds ((i + 1 < marks.size() ? marks[i + 1].second : t1) - marks[i].second));
    }
    return seconds (t1 - t0);
}

void BM_Unit (benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime (timeUnit());
}
BENCHMARK (BM_Unit)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_Harmonics (benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime (timeJob (setup().plain, nullptr));
}
BENCHMARK (BM_Harmonics)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_HarmonicsCalibrated (benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime (timeJob (setup().calibrated, nullptr));
}
BENCHMARK (BM_HarmonicsCalibrated)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

void printSteps (const std::vector<std::pair<std::string, double>>& steps, double u)
{
    for (const auto& [line, t] : steps)
        std::printf ("  %6.2f U  %s\n", t / u, line.substr (0, 90).c_str());
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    const double rssBefore = (setup(), peakRssMb());

    std::vector<std::pair<std::string, double>> plainSteps, calSteps;
    std::vector<double> units, plainRuns, calRuns, calTransforms;
    const double planningBefore = dsp::planningSeconds();
    const double first = timeJob (setup().plain, nullptr); // also designs the low-pass kernel
    const double firstPlanning = dsp::planningSeconds() - planningBefore;
    const double rssFirst = peakRssMb();
    for (int i = 0; i < 5; ++i)
    {
        units.push_back (timeUnit());
        plainRuns.push_back (timeJob (setup().plain, &plainSteps));
        calRuns.push_back (timeJob (setup().calibrated, &calSteps));
        calTransforms.push_back (timeCalibrationTransforms());
    }
    const double u = median (units);
    std::printf ("U (fftConvolve of the 10 s response with its inverse filter, %zu x %zu samples): %.1f ms\n",
                 setup().response.size(), setup().inverse.size(), u * 1000);
    // The setup built the inverse filter for U, so the sweep fit's plans are made by then.
    std::printf ("harmonics, first run (uncached low-pass design): %.1f ms = %.2f U, of which planning transforms "
                 "%.1f ms = %.2f U (the sweep fit's planned by the setup)\n",
                 first * 1000, first / u, firstPlanning * 1000, firstPlanning / u);
    std::printf ("harmonics, median of 5: %.1f ms = %.2f U (target <= 5 U)\n", median (plainRuns) * 1000,
                 median (plainRuns) / u);
    std::printf ("harmonics with calibration, median of 5: %.1f ms = %.2f U (target <= 5 U)\n",
                 median (calRuns) * 1000, median (calRuns) / u);
    std::printf ("  of which the calibration's own transform pair at n = %zu samples, alone: %.1f ms = %.2f U\n",
                 setup().response.size() + setup().inverse.size() - 1, median (calTransforms) * 1000,
                 median (calTransforms) / u);
    std::printf ("breakdown without calibration (time after each progress line, in U):\n");
    printSteps (plainSteps, u);
    std::printf ("breakdown with calibration:\n");
    printSteps (calSteps, u);
    std::printf ("peak resident memory: %.0f MB after setup, %.0f MB after the first run, %.0f MB at the end\n",
                 rssBefore, rssFirst, peakRssMb());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
