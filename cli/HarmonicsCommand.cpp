/*
 * The harmonics command checks that --sweep and --response were given, then builds the engine's
 * measured-harmonics parameters from the options and their defaults. Before the engine runs, every
 * planned output and the report path are checked against the inputs. Extraction then runs with a
 * progress callback that prints each line, records the names of files reported saved, and throws
 * Interrupted once a signal has arrived. The catch blocks use those names to list the planned
 * files never written. Exit status is 2 for a refused option, 1 for a failure or an unwritten
 * report or plot, 128 plus the signal when interrupted, else 0.
 */
#include "cli/Args.h"
#include "cli/ExportOptions.h"
#include "cli/Interrupt.h"
#include "cli/Plot.h"
#include "cli/ReadDouble.h"
#include "cli/Report.h"
#include "dsp/Harmonics.h"
#include "dsp/OutputPaths.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <iostream>

namespace cli
{
namespace
{
// Comma-separated, pieces trimmed, empty pieces skipped, each read as atoi reads it
// (leading integer, 0 when there is none). Range checks are the engine's.
std::vector<int> parseOrders (const juce::String& text)
{
    // Example: "2, ,3x,a" splits into "2", " ", "3x" and "a"; the blank piece is skipped and atoi
    // gives 2, 3 and 0.
    std::vector<int> orders;
    juce::StringArray pieces;
    pieces.addTokens (text, ",", "");
    for (auto piece : pieces)
    {
        piece = piece.trim();
        if (piece.isNotEmpty())
            orders.push_back (std::atoi (piece.toRawUTF8()));
    }
    return orders;
}
} // namespace

int harmonics (const Args& args)
{
    // Only the first missing option is named, and the run stops before the report path or anything
    // else is read.
    for (const char* required : { "--sweep", "--response" })
        if (! args.has (required))
        {
            std::cerr << "error: missing required option " << required << "\n";
            std::cerr.flush();
            return 2;
        }

    std::string reportPath;
    // reportPathOf prints its own message for a name ending in neither .json nor .csv.
    if (! reportPathOf (args, reportPath))
        return 2;

    dsp::HarmonicMeasuredParams p;
    p.sweepPath = args.get ("--sweep", {}).toStdString();
    p.responsePath = args.get ("--response", {}).toStdString();
    p.outputDir = args.get ("--out", {}).toStdString();
    if (args.has ("--base-name"))
        p.baseName = args.get ("--base-name", {}).toStdString();
    // atoi gives 0 for text with no leading integer, so "--kernel-len abc" reaches the engine as
    // 0.
    p.kernelLen = std::atoi (args.get ("--kernel-len", "2400").toRawUTF8());
    p.kernelNuke = std::atoi (args.get ("--kernel-nuke", "100").toRawUTF8());
    // readDouble rather than getDoubleValue, so an exponent past the int range reads as infinity
    // or zero.
    p.levelDb = readDouble (args.get ("--level", "-6.0"));
    p.harmonicPeakDb = readDouble (args.get ("--harmonic-peak-db", "-17.5"));
    p.bitDepth = bitDepthOf (args, "32");
    if (args.has ("--orders"))
        p.orders = parseOrders (args.get ("--orders", {}));
    // Only --rates, --phase and --export-length count here, and the "error: " prefix is added at
    // this point.
    const auto pack = readPackOptions (args);
    if (! pack.error.empty())
    {
        std::cerr << "error: " << pack.error << "\n";
        std::cerr.flush();
        return 2;
    }
    p.exports = pack.settings;
    // --no-cal wins over --cal when both are given.
    if (args.has ("--cal") && ! args.has ("--no-cal"))
        p.micCalPath = args.get ("--cal", {}).toStdString();
    if (! args.has ("--no-align"))
    {
        // When the bundled reference path is empty, referencePath stays unset and the job runs
        // without one.
        const auto reference = args.has ("--reference") ? args.get ("--reference", {})
                                                        : ResourcePaths::bundled (ResourcePaths::alignmentReference);
        if (reference.isNotEmpty())
            p.referencePath = reference.toStdString();
    }

    // The planned file list is taken before anything runs: it is used for the overwrite check and
    // for the count after an interrupt.
    const auto outputs = dsp::harmonicOutputPaths (p);
    std::set<std::string> saved; // file names the engine reported written
    // Installed before the try, so a signal at any point of the job is recorded and seen by the
    // callback.
    catchInterrupts();
    try
    {
        std::vector<dsp::NamedInput> inputs { { "sweep", p.sweepPath }, { "response", p.responsePath } };
        if (p.micCalPath)
            inputs.push_back ({ "mic calibration", *p.micCalPath });
        if (p.referencePath)
            inputs.push_back ({ "reference", *p.referencePath });
        for (const auto& output : outputs)
            dsp::refuseWritingOverInputs (output, inputs);
        if (! reportPath.empty())
            dsp::refuseWritingOverInputs (reportPath, inputs);

        const auto result = dsp::harmonicExtractMeasured (p, [&saved] (const std::string& line) {
            // "Saved <kernel>: <file name>" follows each file written; the file is
            // whole by then, so it counts even when the stop comes right after.
            if (line.rfind ("Saved ", 0) == 0)
                if (const auto colon = line.find (": "); colon != std::string::npos)
                    saved.insert (line.substr (colon + 2));
            // Runs after the saved name is recorded, so a file finished just before the signal is
            // counted as written.
            stopIfInterrupted();
            say ("  " + line);
        });
        for (const auto& [key, path] : result.outputs)
            say ("  OK " + key + ": " + path);
        // Paths that have no kernel key are printed with "+" so that each written file appears
        // once.
        for (const auto& path : result.outputPaths)
            if (std::find_if (result.outputs.begin(), result.outputs.end(), [&] (const auto& kv) { return kv.second == path; })
                == result.outputs.end())
                say ("  + " + path);
        say ("  " + dsp::orderQcLine (result.orderLevels, result.qcWarnings));
        // The report is written before any plot; if it fails, the run stops with status 1 and no
        // plots are drawn.
        if (! writeReportIfAsked (reportPath, "harmonics", { harmonicsRecord (p.responsePath, &result, {}) }))
            return 1;
        if (args.has ("--plot"))
        {
            // Every kernel's picture shows them all against the fundamental (which sorts first).
            std::vector<std::pair<std::string, std::string>> files;
            for (const auto& [key, path] : result.outputs)
                files.emplace_back (path, key);
            view::ChartOptions options;
            options.relativeToFirst = true;
            options.distinctColours = true;
            bool allWritten = true;
            for (int i = 0; i < (int) files.size(); ++i)
                allWritten = writePlot (files, i, {}, options) && allWritten;
            if (! allWritten)
                return 1;
        }
        // A signal that came after the last callback leaves every file written, but the exit
        // status still reports the signal.
        if (interruptSignal() != 0)
        {
            reportInterrupted ("written", (int) outputs.size(), {});
            return interruptedExitStatus();
        }
        return 0;
    }
    catch (const Interrupted&)
    {
        std::vector<std::string> notWritten;
        for (const auto& output : outputs)
            if (saved.count (std::filesystem::u8path (output).filename().u8string()) == 0)
                notWritten.push_back (output);
        reportInterrupted ("written", (int) (outputs.size() - notWritten.size()), notWritten);
        return interruptedExitStatus();
    }
    catch (const std::exception& e)
    {
        std::cerr << "FAILED: " << e.what() << "\n";
        std::cerr.flush();
        // The failure record is written if a report was asked for, and whether it succeeds does
        // not change the status of 1.
        writeReportIfAsked (reportPath, "harmonics", { harmonicsRecord (p.responsePath, nullptr, e.what()) });
        return 1;
    }
}
} // namespace cli
