// The whole cabinet job against one unit of work measured in the same run:
// U = one fftConvolve(response, inverse filter, Full) on the same capture.
//
//   bench_cabinet                      10 s / 48 kHz capture: U, the first job
//                                      (uncached low-pass design), the job again
//                                      (cached), a batch's later file (sweep kept
//                                      from the file before), per-step breakdowns,
//                                      ratios; the first job again in fresh
//                                      processes; then
//                                      the Google Benchmark loops for both
//   bench_cabinet --make SECONDS RATE DIR   writes DIR/sweep.wav and
//                                      DIR/response.wav for that length and rate
//   bench_cabinet --job DIR            only the job (first call) on those files:
//                                      time and peak resident memory of a
//                                      process that does nothing else
//   bench_cabinet --first-job DIR      (run by the bench itself) U from
//                                      DIR/inverse.f64, then the first job
//
// The job runs with the command's defaults: automatic length, verification,
// alignment to a reference peak, -1 dBFS, 24-bit.

#include "dsp/Deconvolve.h"
#include "dsp/Export.h"
#include "dsp/Fft.h"
#include "dsp/Memory.h"
#include "dsp/Sweep.h"
#include "dsp/Wav.h"
#include "tests/support/TestSignals.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Inputs
{
    fs::path dir;
    std::string sweep, response;
};

// An exponential sweep of `seconds` with 0.5 s of silence on either side,
// recorded through a 0.1 s cabinet IR with 300 samples of delay and noise
// 70 dB down; written as 24-bit files like a real capture.
Inputs inputsIn (const fs::path& dir)
{
    return { dir, (dir / "sweep.wav").string(), (dir / "response.wav").string() };
}

Inputs makeInputs (double seconds, double rate, fs::path dir = {})
{
    Inputs in;
    in.dir = dir.empty() ? fs::temp_directory_path() / ("tessivo-bench-" + std::to_string (::getpid())) : dir;
    fs::create_directories (in.dir);
    const int pad = (int) (0.5 * rate);
    const auto s = testsignals::makeEss (rate, seconds, 20.0, 20000.0, 240, pad, pad);
    const auto r = testsignals::makeCapture (s, testsignals::makeCabinetIr (rate, 0.1), 300, 70.0, 11);
    in.sweep = (in.dir / "sweep.wav").string();
    in.response = (in.dir / "response.wav").string();
    dsp::writeWav24 (in.sweep, rate, s);
    dsp::writeWav24 (in.response, rate, testsignals::peakNormalised (r)); // 24-bit clips above full scale
    return in;
}

dsp::DeconvolveParams commandDefaults (const Inputs& in)
{
    dsp::DeconvolveParams p;
    p.sweepPath = in.sweep;
    p.responsePath = in.response;
    p.outputDir = (in.dir / "out").string();
    p.levelDb = -1.0;
    p.bitDepth = "24-bit";
    p.referencePeak = 1024;
    return p;
}

// CPU time of the whole process (every thread): independent of how busy the
// shared machine is, and an upper bound of the wall time on an idle one.
double cpuNow()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double seconds (Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double> (b - a).count();
}

// The fastest of `repeats` runs: on a shared machine the minimum is the
// figure least disturbed by other work, for U and for the job alike.
struct Cost
{
    double wall = 1e300, cpu = 1e300;
    double planning = 0.0; // of a single job: time in transform planning (serialised)
    void keepBest (const Cost& o)
    {
        wall = std::min (wall, o.wall);
        cpu = std::min (cpu, o.cpu);
    }
};

Cost unitCost (const std::vector<double>& response, const std::vector<double>& inverse, int repeats)
{
    Cost best;
    for (int i = 0; i < repeats; ++i)
    {
        const auto t0 = Clock::now();
        const double c0 = cpuNow();
        benchmark::DoNotOptimize (dsp::fftConvolve (response, inverse, dsp::ConvMode::Full));
        best.keepBest ({ seconds (t0, Clock::now()), cpuNow() - c0 });
    }
    return best;
}

Cost unitCost (const Inputs& in, int repeats)
{
    const auto s = dsp::loadWav (in.sweep);
    return unitCost (dsp::loadWav (in.response).samples, dsp::makeEssInverse (s.samples, s.sampleRate).inverse,
                     repeats);
}

// Runs the job once; prints every progress line with the wall and CPU time
// spent from it to the next line (the step that the line announces).
Cost timedJob (const Inputs& in, const Cost& unit, bool print, dsp::SweepReuse* batch = nullptr)
{
    const auto start = Clock::now();
    const double cpuStart = cpuNow();
    const double planningStart = dsp::planningSeconds();
    auto last = start;
    double lastCpu = cpuStart;
    std::string previous = "(start)";
    auto row = [&] (const std::string& label, const char* suffix) {
        const auto now = Clock::now();
        const double cpu = cpuNow();
        if (print)
            std::printf ("  %7.1f ms %5.2f U | cpu %7.1f ms %5.2f U  %s%s\n", 1e3 * seconds (last, now),
                         seconds (last, now) / unit.wall, 1e3 * (cpu - lastCpu), (cpu - lastCpu) / unit.cpu,
                         label.c_str(), suffix);
        last = now;
        lastCpu = cpu;
    };
    auto onLine = [&] (const std::string& line) {
        row (previous, "");
        previous = line;
    };
    const auto job = batch ? dsp::deconvolve (commandDefaults (in), onLine, *batch)
                           : dsp::deconvolve (commandDefaults (in), onLine);
    row (previous, " (and writing, band levels, provenance)");
    if (print)
        std::printf ("  -> %d smp, MSE %.1f dB, align %.0f dB\n", job.irLength, job.reconvErrorDb,
                     job.alignmentErrorDb.value_or (0.0));
    return { seconds (start, Clock::now()), cpuNow() - cpuStart, dsp::planningSeconds() - planningStart };
}

long peakRssKb()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

Inputs* gInputs = nullptr;

void BM_Unit (benchmark::State& state)
{
    const auto s = dsp::loadWav (gInputs->sweep);
    const auto r = dsp::loadWav (gInputs->response).samples;
    const auto inv = dsp::makeEssInverse (s.samples, s.sampleRate).inverse;
    for (auto _ : state)
        benchmark::DoNotOptimize (dsp::fftConvolve (r, inv, dsp::ConvMode::Full));
}

void BM_CabinetJob (benchmark::State& state)
{
    const auto p = commandDefaults (*gInputs);
    for (auto _ : state)
        benchmark::DoNotOptimize (dsp::deconvolve (p, {}));
}

fs::path inverseFile (const Inputs& in) { return in.dir / "inverse.f64"; }

// A process of its own image (started by firstJobsInFreshProcesses): U from the inverse
// filter the parent wrote, so that nothing of the job's (not even the sweep's analysis)
// has run before the job; then the job. Prints U, the job and its planning, in seconds.
int firstJobHere (const fs::path& dir)
{
    const auto in = inputsIn (dir);
    // The job's own memory setting, so U runs as fast as it does beside jobs.
    dsp::keepLargeBuffersForReuse();
    std::ifstream file (inverseFile (in), std::ios::binary | std::ios::ate);
    if (! file)
        return 1;
    std::vector<double> inverse (static_cast<std::size_t> (file.tellg()) / sizeof (double));
    file.seekg (0);
    file.read (reinterpret_cast<char*> (inverse.data()), (std::streamsize) (inverse.size() * sizeof (double)));
    if (! file || inverse.empty())
        return 1;
    const Cost unit = unitCost (dsp::loadWav (in.response).samples, inverse, 5);
    const Cost first = timedJob (in, unit, false);
    std::printf ("%.9f %.9f %.9f\n", unit.wall, first.wall, first.planning);
    return 0;
}

// A first job happens once per process, so its figure is one sample and the
// machine's load moves it a lot. Fresh processes (this program run again, so
// that no plan, buffer or kernel of this one carries over) each measure U and
// then their own first job; the fastest first job against the fastest U is the
// figure least disturbed, as for the cached job.
void firstJobsInFreshProcesses (const Inputs& in, int processes)
{
    {
        const auto s = dsp::loadWav (in.sweep);
        const auto inverse = dsp::makeEssInverse (s.samples, s.sampleRate).inverse;
        std::ofstream file (inverseFile (in), std::ios::binary);
        file.write (reinterpret_cast<const char*> (inverse.data()),
                    (std::streamsize) (inverse.size() * sizeof (double)));
        if (! file)
        {
            std::printf ("first job in a fresh process: could not write %s\n", inverseFile (in).c_str());
            return;
        }
    }
    std::vector<double> units, walls, plannings;
    for (int i = 0; i < processes; ++i)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;
        const pid_t pid = fork();
        if (pid == 0)
        {
            dup2 (fds[1], STDOUT_FILENO);
            close (fds[0]);
            close (fds[1]);
            execl ("/proc/self/exe", "bench_cabinet", "--first-job", in.dir.c_str(), (char*) nullptr);
            _exit (127);
        }
        close (fds[1]);
        std::string text;
        char buffer[256];
        for (ssize_t got; pid > 0 && (got = read (fds[0], buffer, sizeof buffer)) > 0;)
            text.append (buffer, (std::size_t) got);
        close (fds[0]);
        int status = 1;
        if (pid > 0)
            waitpid (pid, &status, 0);
        double result[3] = {};
        if (status != 0 || std::sscanf (text.c_str(), "%lf %lf %lf", &result[0], &result[1], &result[2]) != 3)
        {
            std::printf ("first job in a fresh process: could not run it\n");
            return;
        }
        units.push_back (result[0]);
        walls.push_back (result[1]);
        plannings.push_back (result[2]);
    }
    const double unit = *std::min_element (units.begin(), units.end());
    std::printf ("first job in %d fresh processes, ms:", processes);
    for (double w : walls)
        std::printf (" %.1f", 1e3 * w);
    std::sort (walls.begin(), walls.end());
    std::printf ("\n  U fastest of %d: %.1f ms; first job fastest %.2f U, median %.2f U (target <= 8 U)\n",
                 5 * processes, 1e3 * unit, walls.front() / unit, walls[walls.size() / 2] / unit);
    std::sort (plannings.begin(), plannings.end());
    std::printf ("  of which planning transforms for the capture's lengths, median: %.1f ms = %.2f U\n",
                 1e3 * plannings[plannings.size() / 2], plannings[plannings.size() / 2] / unit);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 5 && std::strcmp (argv[1], "--make") == 0)
    {
        makeInputs (std::atof (argv[2]), std::atof (argv[3]), argv[4]);
        return 0;
    }
    if (argc >= 3 && std::strcmp (argv[1], "--first-job") == 0)
        return firstJobHere (argv[2]);
    if (argc >= 3 && std::strcmp (argv[1], "--job") == 0)
    {
        const auto in = inputsIn (argv[2]);
        const auto t0 = Clock::now();
        const auto r = dsp::deconvolve (commandDefaults (in), {});
        std::printf ("job on %s: %.2f s (%.0f s of response at %.0f Hz), peak RSS %.1f MB\n", argv[2],
                     seconds (t0, Clock::now()), dsp::loadWav (in.response).samples.size() / r.sampleRate,
                     r.sampleRate, peakRssKb() / 1024.0);
        return 0;
    }

    auto in = makeInputs (10.0, 48000.0);
    gInputs = &in;
    std::fflush (stdout);
    firstJobsInFreshProcesses (in, 7);

    // The first job of the process designs the low-pass kernel; time it first.
    // U is measured between the jobs so that both see the same machine load;
    // the fastest run of each counts (the one least disturbed by other work).
    std::printf ("First cabinet job (uncached low-pass design), per step (wall | CPU of all threads):\n");
    Cost unit = unitCost (in, 5);
    const Cost first = timedJob (in, unit, true);
    std::printf ("\nThe same job again (low-pass kernel cached), per step:\n");
    Cost cached = timedJob (in, unit, true);
    for (int i = 0; i < 6; ++i)
    {
        unit.keepBest (unitCost (in, 3));
        cached.keepBest (timedJob (in, unit, false));
    }
    // In a batch every file after the first takes the sweep, its type and its inverse
    // filter from the file before.
    dsp::SweepReuse batch;
    timedJob (in, unit, false, &batch);
    std::printf ("\nA later file of a batch (sweep kept from the file before), per step:\n");
    Cost later = timedJob (in, unit, true, &batch);
    for (int i = 0; i < 6; ++i)
    {
        unit.keepBest (unitCost (in, 3));
        later.keepBest (timedJob (in, unit, false, &batch));
    }
    std::printf ("\nU = fftConvolve(response, inverse, Full), fastest of 41: %.1f ms wall, %.1f ms CPU\n",
                 1e3 * unit.wall, 1e3 * unit.cpu);
    std::printf ("first job:  %7.1f ms = %5.2f U wall | %7.1f ms = %5.2f U CPU   (target <= 8 U)\n", 1e3 * first.wall,
                 first.wall / unit.wall, 1e3 * first.cpu, first.cpu / unit.cpu);
    std::printf ("            of which planning transforms: %.1f ms = %.2f U\n", 1e3 * first.planning,
                 first.planning / unit.wall);
    std::printf ("cached job: %7.1f ms = %5.2f U wall | %7.1f ms = %5.2f U CPU   (fastest of 7)\n", 1e3 * cached.wall,
                 cached.wall / unit.wall, 1e3 * cached.cpu, cached.cpu / unit.cpu);
    std::printf ("later file: %7.1f ms = %5.2f U wall | %7.1f ms = %5.2f U CPU   (fastest of 7, sweep kept)\n",
                 1e3 * later.wall, later.wall / unit.wall, 1e3 * later.cpu, later.cpu / unit.cpu);
    {
        // A pack: one 4621-sample IR (as the demo's) rendered at 48, 44.1 and 96 kHz.
        std::vector<double> ir (4621, 0.0);
        for (size_t i = 576; i < ir.size(); ++i)
        {
            const double t = (double) (i - 576) / 48000.0;
            ir[i] = std::exp (-t / 0.01) * (std::sin (6283.2 * 0.9 * t) + 0.5 * std::sin (6283.2 * 2.6 * t + 0.3));
        }
        ir[576] = 1.0;
        dsp::ExportSettings pack;
        pack.rates = { 44100, 96000 };
        const auto targets = dsp::exportTargets (pack, 48000, [] (double) { return std::string ("x.wav"); }, false);
        Cost exportCost;
        for (int i = 0; i < 7; ++i)
        {
            const auto t0 = Clock::now();
            const double c0 = cpuNow();
            benchmark::DoNotOptimize (dsp::renderExport (ir, 48000, pack, targets, -1.0, {}));
            exportCost.keepBest ({ seconds (t0, Clock::now()), cpuNow() - c0 });
        }
        std::printf ("pack export, 3 rates of one IR: %.2f ms = %.4f U wall, %.4f U per rate   (target <= 0.1 U per rate)\n",
                     1e3 * exportCost.wall, exportCost.wall / unit.wall, exportCost.wall / unit.wall / 3.0);
    }
    std::printf ("peak RSS of this process: %.1f MB\n\n", peakRssKb() / 1024.0);
    std::fflush (stdout);

    benchmark::RegisterBenchmark ("BM_Unit", BM_Unit)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_CabinetJob", BM_CabinetJob)->Unit (benchmark::kMillisecond);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all (in.dir);
    return 0;
}
