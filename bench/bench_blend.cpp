// The blend of two cabinet IRs with a 3 s probe and a 10 s sweep at 48 kHz,
// against the unit U = one full-length fftConvolve of a 10 s response with
// its inverse filter, measured in the same run.
//
// Prints U, the blend in U (first, uncached run and the median of the later
// ones; wall time, and processor time summed over threads), a per-step breakdown taken from the arrival times of the blend's own
// progress lines, and the process's peak resident memory before and after.

#include "dsp/Blend.h"
#include "dsp/Fft.h"
#include "dsp/Sweep.h"
#include "dsp/Wav.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
using Clock = std::chrono::steady_clock;

std::vector<double> ess (double seconds)
{
    const int n = static_cast<int> (seconds * kRate);
    const double k = std::log (1000.0);
    std::vector<double> x (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t> (i)] = std::sin (2 * kPi * 20.0 * seconds / k * (std::exp (i / kRate * k / seconds) - 1));
    for (int i = 0; i < 240; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (kPi * i / 240);
        x[static_cast<std::size_t> (i)] *= w;
        x[static_cast<std::size_t> (n - 1 - i)] *= w;
    }
    x.resize (x.size() + static_cast<std::size_t> (kRate / 2), 0.0);  // room for the tail
    return x;
}

// Decaying resonances: enough like a cabinet for the pipeline to do real work.
std::vector<double> cabinetIr (double brightness, int lead)
{
    std::vector<double> h (static_cast<std::size_t> (0.1 * kRate), 0.0);
    const double modes[][3] = { { 110, 0.4, 25 }, { 450, 0.3, 10 }, { 1800, 0.35, 4 }, { 4200, 0.2 * brightness, 1.5 } };
    for (std::size_t i = 0; i < h.size(); ++i)
    {
        const double t = i / kRate;
        for (const auto& m : modes)
            h[i] += m[1] * std::exp (-t / (m[2] / 1000)) * std::sin (2 * kPi * m[0] * t);
    }
    h[2] += 1.0;
    h.insert (h.begin(), static_cast<std::size_t> (lead), 0.0);
    return h;
}

double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

// Processor time of the whole process (every thread): unlike wall time it
// hardly depends on what else the shared machine is running.
double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double peakRssMb()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

struct Setup
{
    std::filesystem::path dir;
    dsp::BlendParams params;
    std::vector<double> response, inverse;

    Setup()
    {
        dir = std::filesystem::temp_directory_path() / ("tessivo-bench-blend-" + std::to_string (::getpid()));
        std::filesystem::create_directories (dir);
        const auto sweep = ess (10.0);
        std::mt19937 rng (3);
        std::normal_distribution<double> gauss (0.0, 0.3);
        std::vector<double> probe (static_cast<std::size_t> (3 * kRate));
        for (double& v : probe)
            v = gauss (rng);
        const auto p = (dir / "primary.wav").string(), s = (dir / "secondary.wav").string();
        dsp::writeWav24 (p, kRate, cabinetIr (1.0, 40));
        dsp::writeWav24 (s, kRate, cabinetIr (0.4, 47));
        dsp::writeWav24 ((dir / "probe.wav").string(), kRate, probe);
        dsp::writeWav24 ((dir / "sweep.wav").string(), kRate, sweep);
        params.primaryPath = p;
        params.secondaryPath = s;
        params.noisePath = (dir / "probe.wav").string();
        params.sweepPath = (dir / "sweep.wav").string();
        params.outputDir = (dir / "out").string();

        // The unit's operands: a 10 s capture and the sweep's inverse filter.
        response = dsp::fftConvolve (sweep, cabinetIr (1.0, 300), dsp::ConvMode::Full);
        inverse = dsp::makeEssInverse (sweep, kRate).inverse;
    }
    ~Setup() { std::filesystem::remove_all (dir); }
};

double timeUnit (const Setup& s)
{
    const auto t0 = Clock::now();
    auto y = dsp::fftConvolve (s.response, s.inverse, dsp::ConvMode::Full);
    benchmark::DoNotOptimize (y.data());
    return seconds (Clock::now() - t0);
}

// One blend; returns its time and the time spent before each progress line.
double timeBlend (const Setup& s, std::vector<std::pair<std::string, double>>* steps)
{
    std::vector<std::pair<std::string, Clock::time_point>> marks;
    const auto t0 = Clock::now();
    dsp::blend (s.params, [&] (const std::string& line) { marks.emplace_back (line, Clock::now()); });
    const auto t1 = Clock::now();
    if (steps != nullptr)
    {
        steps->clear();
        for (std::size_t i = 0; i < marks.size(); ++i)
            steps->emplace_back (marks[i].first, seconds ((i + 1 < marks.size() ? marks[i + 1].second : t1) - marks[i].second));
    }
    return seconds (t1 - t0);
}

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_Unit (benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime (timeUnit (setup()));
}
BENCHMARK (BM_Unit)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_Blend (benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime (timeBlend (setup(), nullptr));
}
BENCHMARK (BM_Blend)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    const double rssBefore = (setup(), peakRssMb());

    // Interleaved so that both see the same machine load; the first blend
    // also designs the low-pass kernel.
    std::vector<std::pair<std::string, double>> steps;
    std::vector<double> units, blends, unitsCpu, blendsCpu;
    const double first = timeBlend (setup(), nullptr);
    for (int i = 0; i < 5; ++i)
    {
        double c0 = cpuSeconds();
        units.push_back (timeUnit (setup()));
        double c1 = cpuSeconds();
        unitsCpu.push_back (c1 - c0);
        blends.push_back (timeBlend (setup(), &steps));
        blendsCpu.push_back (cpuSeconds() - c1);
    }
    const double u = median (units);
    std::printf ("U (fftConvolve of a 10 s response with its inverse filter): %.1f ms\n", u * 1000);
    std::printf ("blend, first run (uncached low-pass design): %.1f ms = %.2f U\n", first * 1000, first / u);
    std::printf ("blend, median of 5: %.1f ms = %.2f U (target <= 6 U)\n", median (blends) * 1000, median (blends) / u);
    std::printf ("processor time (all threads), median of 5: U %.1f ms, blend %.1f ms = %.2f U\n",
                 median (unitsCpu) * 1000, median (blendsCpu) * 1000, median (blendsCpu) / median (unitsCpu));
    std::printf ("breakdown of the last run (time after each progress line, in U):\n");
    for (const auto& [line, t] : steps)
        std::printf ("  %6.2f U  %s\n", t / u, line.substr (0, 90).c_str());
    std::printf ("peak resident memory: %.0f MB after setup, %.0f MB after the blends\n", rssBefore, peakRssMb());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
