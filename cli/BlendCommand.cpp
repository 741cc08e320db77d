/*
 * Runs the blend command: checks the required inputs and the report path, fills BlendParams from
 * the options and their defaults, refuses an output or report that would overwrite an input, then
 * runs the engine and forwards its progress lines to standard output. Interrupt handling is
 * installed before the engine starts and is polled from inside the progress callback, so an
 * interrupt arrives as an Interrupted exception. The `saved` flag, set when the engine prints a
 * line beginning "Saved: ", decides whether the interrupted blend is reported as written. After
 * success the result is printed, then the optional report and plot are written and warnings are
 * echoed to standard error.
 */
#include "cli/Args.h"
#include "cli/ExportOptions.h"
#include "cli/Interrupt.h"
#include "cli/Plot.h"
#include "cli/ReadDouble.h"
#include "cli/Report.h"
#include "cli/Summary.h"

#include "dsp/Blend.h"
#include "dsp/OutputPaths.h"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace cli
{
// Blends two cabinet IRs. No reference alignment here: the engine lines the
// two IRs up with each other. Exit codes: 0 written (warnings or not),
// 1 engine failure, 2 missing required option (nothing read).
int blend (const Args& args)
{
    // The required options are checked before anything else, so a missing one exits 2 without
    // touching any file.
    for (const char* required : { "--primary", "--secondary", "--sweep" })
        if (! args.has (required))
        {
            std::cerr << "error: missing required option " << required << "\n";
            return 2;
        }

    std::string reportPath;
    if (! reportPathOf (args, reportPath))
        return 2;

    dsp::BlendParams params;
    params.primaryPath = args.get ("--primary", {}).toStdString();
    params.secondaryPath = args.get ("--secondary", {}).toStdString();
    params.sweepPath = args.get ("--sweep", {}).toStdString();
    // A missing resource leaves the path empty; the engine then reports the
    // file it cannot open.
    params.noisePath = (args.has ("--noise") ? args.get ("--noise", {})
                                             : ResourcePaths::bundled (ResourcePaths::whiteNoiseProbe))
                           .toStdString();
    params.outputDir = args.get ("--out", {}).toStdString();
    if (args.has ("--name"))
        params.outputName = args.get ("--name", {}).toStdString();
    // atoi yields 0 for text that is not a number, so "--fade-in abc" gives no fade-in.
    params.fadeInSamples = std::atoi (args.get ("--fade-in", "8").toRawUTF8());
    params.fadeOutMs = readDouble (args.get ("--fade-out-ms", "4"));
    params.levelDb = readDouble (args.get ("--level", "-1.0"));
    params.bitDepth = bitDepthOf (args, "24");
    const auto pack = readPackOptions (args);
    // A non-empty error means a pack option was refused; it exits 2 like any other usage error.
    if (! pack.error.empty())
    {
        std::cerr << "error: " << pack.error << "\n";
        return 2;
    }
    params.exports = pack.settings;

    // Worked out before the engine runs, so it can be checked against the inputs and named as not
    // written if an interrupt comes first.
    const auto output = dsp::blendOutputPath (params);
    bool saved = false; // the engine reported the file written
    catchInterrupts();
    try
    {
        // Inside the try block, so a clash is reported as FAILED and exits 1.
        dsp::refuseWritingOverInputs (output, { { "primary IR", params.primaryPath },
                                                { "secondary IR", params.secondaryPath },
                                                { "noise probe", params.noisePath },
                                                { "sweep", params.sweepPath } });
        // The report may not overwrite the blend output either.
        if (! reportPath.empty())
            dsp::refuseWritingOverInputs (reportPath, { { "primary IR", params.primaryPath },
                                                        { "secondary IR", params.secondaryPath },
                                                        { "sweep", params.sweepPath },
                                                        { "blend", output } });
        const auto result = dsp::blend (params, [&saved] (const std::string& line) {
            // rfind with position 0 is a prefix test.
            if (line.rfind ("Saved: ", 0) == 0)
                saved = true;
            // Runs on every progress line, so the engine is checked for an interrupt each time it
            // reports.
            stopIfInterrupted();
            say ("  " + line);
        });
        say ("  OK " + result.outputPath + "  (gain " + juce::String (result.gain, 4).toStdString() + ", null "
             + juce::String (result.nullDb, 1).toStdString() + "dB)");
        // Entries after the first are printed as extra files.
        for (size_t i = 1; i < result.outputPaths.size(); ++i)
            say ("  + " + result.outputPaths[i]);
        say ("  " + dsp::qcLine (result.qc));
        // A report that cannot be written makes the run exit 1 even though the blend file exists;
        // a plot failure below does the same.
        if (! writeReportIfAsked (reportPath, "blend", { blendRecord (params.primaryPath, &result, {}) }))
            return 1;
        view::ChartOptions options;
        options.distinctColours = true;
        if (args.has ("--plot")
            && ! writePlot ({ { params.primaryPath, "Primary" }, { params.secondaryPath, "Secondary" }, { result.outputPath, "Blend" } },
                            2, {}, options))
            return 1;
        // Also on stderr, as for cabinet; the blend was still written, so 0.
        for (const auto& w : result.warnings)
            std::cerr << warningLine (w) << "\n";
        std::cerr.flush();
        // An interrupt that arrived after the engine returned: the blend was written, so it counts
        // as one done.
        if (interruptSignal() != 0)
        {
            reportInterrupted ("written", 1, {});
            return interruptedExitStatus();
        }
        return 0;
    }
    catch (const Interrupted&)
    {
        // If the engine had already printed "Saved: ", the file counts as written; otherwise the
        // output path is listed as not done.
        reportInterrupted ("written", saved ? 1 : 0, saved ? std::vector<std::string>() : std::vector<std::string> { output });
        return interruptedExitStatus();
    }
    catch (const std::exception& e)
    {
        std::cerr << "FAILED: " << e.what() << "\n";
        // Its result is ignored because the exit status is 1 either way.
        writeReportIfAsked (reportPath, "blend", { blendRecord (params.primaryPath, nullptr, e.what()) });
        return 1;
    }
}
} // namespace cli
