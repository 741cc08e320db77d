// Runs one job and freezes at a chosen step of writing its files, so that a
// test can kill it there. Usage:
//   output_write_child <stop-at> harmonics <sweep> <response> <out-dir>
//   output_write_child <stop-at> cabinet <sweep> <response> <out-dir>
// The stop-at-th disk step (counted from 1 over all files of the job) prints
// "stopped <step> <final path>" on standard output and waits to be killed; a
// job that finishes first prints "done". Used only by the engine tests.

#include "dsp/Deconvolve.h"
#include "dsp/Harmonics.h"
#include "dsp/OutputFile.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <unistd.h>

namespace
{
long stopAt = 0;
long steps = 0;

const char* stepName (dsp::OutputStep step)
{
    switch (step)
    {
        case dsp::OutputStep::Create: return "create";
        case dsp::OutputStep::Write: return "write";
        case dsp::OutputStep::Flush: return "flush";
        case dsp::OutputStep::Rename: return "rename";
    }
    return "?";
}

bool freezeAtChosenStep (dsp::OutputStep step, const std::string& finalPath)
{
    if (++steps == stopAt)
    {
        std::printf ("stopped %s %s\n", stepName (step), finalPath.c_str());
        std::fflush (stdout);
        for (;;)
            ::pause();
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: %s <stop-at> harmonics|cabinet <sweep> <response> <out-dir>\n", argv[0]);
        return 2;
    }
    stopAt = std::atol (argv[1]);
    const std::string job = argv[2];
    dsp::setOutputStepHook (freezeAtChosenStep);
    try
    {
        if (job == "harmonics")
        {
            dsp::HarmonicMeasuredParams p;
            p.sweepPath = argv[3];
            p.responsePath = argv[4];
            p.outputDir = argv[5];
            p.levelDb = -3.0; // unlike the files the test puts there first
            dsp::harmonicExtractMeasured (p, {});
        }
        else
        {
            dsp::DeconvolveParams p;
            p.sweepPath = argv[3];
            p.responsePath = argv[4];
            p.outputDir = argv[5];
            p.irLength = 96000; // several blocks of writing
            p.levelDb = -3.0;
            p.verify = false;
            dsp::deconvolve (p, {});
        }
    }
    catch (const std::exception& e)
    {
        std::printf ("error %s\n", e.what());
        return 1;
    }
    std::printf ("done\n");
    return 0;
}
