/*
 * Runs the cabinet command: each response file is deconvolved against one sweep and written as an
 * IR. Responses come from --response and from positional words; an optional reference IR fixes the
 * peak sample every IR is aligned to. Every input is registered with a BatchOutputs so no planned
 * output may overwrite an input or an earlier output, and the jobs then run one after another
 * sharing a SweepReuse. A failed job is recorded and counted without stopping the batch, and after
 * an interrupt the remaining responses are recorded as not processed. In loudness mode the results
 * are held and levelled and written together at the end, and the counts are corrected for any file
 * that then fails.
 */
#include "cli/Args.h"
#include "cli/ExportOptions.h"
#include "cli/Interrupt.h"
#include "cli/Plot.h"
#include "cli/ReadDouble.h"
#include "cli/Report.h"
#include "cli/Summary.h"
#include "dsp/Signal.h"

#include "dsp/Deconvolve.h"
#include "dsp/OutputPaths.h"
#include "dsp/Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

namespace cli
{
namespace
{
// Always returns 2, so callers can return its result directly.
int missing (const char* option)
{
    std::cerr << "error: missing required option " << option << "\n";
    std::cerr.flush();
    return 2;
}

void fail (const std::string& message)
{
    std::cerr << "  FAILED: " << message << "\n";
    std::cerr.flush();
}

// Only the file name, for progress lines and plot titles.
std::string fileNameOf (const std::string& path)
{
    return std::filesystem::path (path).filename().string();
}
} // namespace

int cabinet (const Args& args)
{
    if (! args.has ("--sweep"))
        return missing ("--sweep");

    juce::StringArray responses;
    if (auto it = args.options.find ("--response"); it != args.options.end())
        responses.addArray (it->second);
    // A positional word "cabinet" is skipped; every other positional word is a response file.
    for (const auto& word : args.positional)
        if (word != "cabinet")
            responses.add (word);
    if (responses.isEmpty())
        return missing ("--response");

    std::string reportPath;
    if (! reportPathOf (args, reportPath))
        return 2;
    std::vector<ReportRecord> records;

    dsp::DeconvolveParams params;
    params.sweepPath = args.get ("--sweep", "").toStdString();
    // 0 is the default, which the usage text gives as automatic length.
    params.irLength = std::atoi (args.get ("--ir-length", "0").toRawUTF8());
    params.fadeInSamples = std::atoi (args.get ("--fade-in", "8").toRawUTF8());
    params.fadeOutMs = readDouble (args.get ("--fade-out-ms", "4"));
    params.verify = ! args.has ("--no-verify");
    const auto sweepType = args.get ("--sweep-type", "auto");
    // Any other value, "auto" or a typo included, leaves params.sweepType at its default.
    if (sweepType == "ess" || sweepType == "linear")
        params.sweepType = sweepType.toStdString();
    params.outputDir = args.get ("--out", "").toStdString();
    params.namePattern = args.get ("--pattern", "{name} - IR.wav").toStdString();
    params.levelDb = readDouble (args.get ("--level", "-1.0"));
    params.bitDepth = bitDepthOf (args, "24");
    const auto exportOptions = readExportOptions (args);
    if (! exportOptions.error.empty())
    {
        std::cerr << "error: " << exportOptions.error << "\n";
        std::cerr.flush();
        return 2;
    }
    params.exports = exportOptions.settings;
    // Loudness levelling needs every IR in the batch at once, so in that mode the files are
    // written after the loop.
    const bool holdForLoudness = params.exports && params.exports->level == dsp::ExportLevel::Loudness;

    std::string referenceInput;
    if (! args.has ("--no-align"))
    {
        const auto refPath = args.has ("--reference") ? args.get ("--reference", "")
                                                      : ResourcePaths::bundled (ResourcePaths::alignmentReference);
        // An empty path, from --reference given with no value or from a bundled file that is not
        // there, turns alignment off without a message.
        if (refPath.isNotEmpty())
        {
            dsp::WavData ref;
            try
            {
                // An unreadable reference ends the whole command with status 1 before any response
                // is processed.
                ref = dsp::loadWav (refPath.toStdString());
            }
            catch (const std::exception& e)
            {
                std::cerr << "error: couldn't read alignment reference IR: " << e.what() << "\n";
                std::cerr.flush();
                return 1;
            }
            referenceInput = refPath.toStdString();
            // The reference's peak sample index becomes the alignment target for every response.
            const int peak = dsp::peakIndex (ref.samples);
            params.referencePeak = peak;
            say ("Aligning every IR in this batch to reference peak: sample " + std::to_string (peak) + " ("
                 + fileNameOf (refPath.toStdString()) + ")");
        }
    }

    // Nothing the batch reads may be written over, nor anything it wrote.
    dsp::BatchOutputs batch;
    batch.addInput ("sweep", params.sweepPath);
    batch.addInput ("reference", referenceInput);
    for (const auto& response : responses)
        batch.addInput ("response", response.toStdString());
    if (! reportPath.empty())
    {
        std::vector<dsp::NamedInput> inputs { { "sweep", params.sweepPath }, { "reference", referenceInput } };
        for (const auto& response : responses)
            inputs.push_back ({ "response", response.toStdString() });
        try
        {
            // A report path that would overwrite an input ends the command with 1 before any job
            // runs.
            dsp::refuseWritingOverInputs (reportPath, inputs);
        }
        catch (const std::exception& e)
        {
            std::cerr << "error: " << e.what() << "\n";
            std::cerr.flush();
            return 1;
        }
    }
    // A name with {sr} needs the sweep's rate; a sweep that cannot be read
    // fails every job in the engine with its own message.
    double rate = 0.0;
    // The rate is needed only by a pattern that uses it or by export planning; if the sweep cannot
    // be read, rate stays 0 and each job fails in the engine with its own message.
    if (dsp::cabinetNameNeedsRate (params.namePattern) || params.exports)
    {
        try
        {
            rate = dsp::loadWav (params.sweepPath).sampleRate;
        }
        catch (const std::exception&)
        {
        }
    }

    int succeeded = 0, withWarnings = 0, failed = 0, plotsNotWritten = 0;
    int index = 0;
    dsp::SweepReuse sweepReuse; // the sweep is loaded and analysed once for the whole batch
    std::vector<std::string> notDone;
    std::vector<dsp::DeconvolveResult> held; // loudness mode: levelled and written together at the end
    // Used both right after each job and, in loudness mode, after the held files are written.
    auto reportWritten = [&] (const dsp::DeconvolveResult& r) {
        std::string line = "  OK " + r.outputPath + "  (" + std::to_string (r.irLength) + " smp";
        if (r.verified)
            line += ", MSE " + juce::String (r.reconvErrorDb, 1).toStdString() + "dB";
        if (r.alignmentErrorDb)
            line += ", align " + juce::String (*r.alignmentErrorDb, 0).toStdString() + "dB";
        say (line + ")");
        for (size_t i = 1; i < r.outputPaths.size(); ++i)
            say ("  + " + r.outputPaths[i]);
        say ("  " + dsp::qcLine (r.qc));
        // A plot that cannot be written is counted apart and makes the exit status 1.
        if (args.has ("--plot") && ! writePlot ({ { r.outputPath, fileNameOf (r.outputPath) } }, 0, referenceInput, {}))
            ++plotsNotWritten;
    };
    catchInterrupts();
    for (const auto& response : responses)
    {
        // Once an interrupt has arrived, the remaining responses are recorded as not processed
        // without running.
        if (interruptSignal() != 0)
        {
            notDone.push_back (response.toStdString());
            records.push_back (notProcessedRecord (response.toStdString()));
            continue;
        }
        // A fresh copy per job, so the response path and batch index set here never carry into the
        // next job.
        auto job = params;
        job.responsePath = response.toStdString();
        job.batchIndex = ++index;
        say ("\n-> " + fileNameOf (job.responsePath));
        try
        {
            // Every planned output is checked before deconvolving, so a clash throws, counts as a
            // failure and writes nothing.
            for (const auto& outputPath : cabinetPlannedOutputs (job, rate))
                batch.check (outputPath);
            const auto r = dsp::deconvolve (
                job,
                [] (const std::string& line) {
                    stopIfInterrupted();
                    say ("  " + line);
                },
                sweepReuse);
            // When no output list comes back, the single outputPath is registered, so later jobs
            // still cannot overwrite it.
            for (const auto& written : r.outputPaths.empty() ? std::vector<std::string> { r.outputPath } : r.outputPaths)
                batch.wrote (written, job.responsePath);
            records.push_back (cabinetRecord (job.responsePath, &r, {}));
            if (holdForLoudness)
                held.push_back (r);
            else
                reportWritten (r);
            // Counted as a success now; in loudness mode this is undone below if writing the held
            // file fails.
            ++succeeded;
            // The progress lines already showed them on stdout; repeated on
            // stderr so they are not lost when only errors are watched.
            for (const auto& w : r.warnings)
                std::cerr << warningLine (w) << "\n";
            std::cerr.flush();
            if (! r.warnings.empty())
                ++withWarnings;
        }
        catch (const Interrupted&)
        {
            // An interrupted job counts neither as succeeded nor as failed.
            notDone.push_back (job.responsePath);
            records.push_back (notProcessedRecord (job.responsePath));
        }
        catch (const std::exception& e)
        {
            fail (e.what());
            ++failed;
            records.push_back (cabinetRecord (job.responsePath, nullptr, e.what()));
        }
        catch (...)
        {
            fail ("unexpected internal error");
            ++failed;
            records.push_back (cabinetRecord (job.responsePath, nullptr, "unexpected internal error"));
        }
    }

    if (! held.empty())
        writeHeldForLoudness (
            held, params, [] (const std::string& line) { say ("\n" + line); },
            [&] (const dsp::DeconvolveResult& r, const std::string& error) {
                if (error.empty())
                    return reportWritten (r);
                fail (error);
                // A held IR whose write failed moves from success to failure; with 3 held and one
                // failing, succeeded drops from 3 to 2 and failed rises from 0 to 1.
                --succeeded;
                if (! r.warnings.empty())
                    --withWarnings;
                ++failed;
            });

    say ("\n" + batchSummary (succeeded, withWarnings, failed));
    if (! writeReportIfAsked (reportPath, "cabinet", records))
        failed = std::max (failed, 1);
    if (interruptSignal() != 0)
    {
        // succeeded plus failed is the number of responses that were attempted.
        reportInterrupted ("processed", succeeded + failed, notDone);
        return interruptedExitStatus();
    }
    // Warnings do not fail the run: the IRs were written.
    return failed > 0 || plotsNotWritten > 0 ? 1 : 0;
}
} // namespace cli
