/*
 * Works out, before a job runs, the paths it will write, and refuses any output that would land on
 * a file the batch reads or has already written. Each path helper picks a folder (the given output
 * folder, else the input's own folder) and joins a generated file name. Every comparison goes
 * through sameFile, which uses std::filesystem::equivalent and so only ever matches files that
 * exist. BatchOutputs gathers inputs through addInput and finished outputs through wrote; check
 * must run before each write and wrote after it, or later jobs cannot see earlier outputs.
 */
#include "dsp/OutputPaths.h"

#include "dsp/Naming.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace dsp
{
std::string cabinetResponseName (const std::string& responsePath)
{
    // The stem drops the folder and the last extension: "Amp - IR.wav" becomes "Amp - IR", then
    // "Amp". Only one suffix goes ("X - IR - IR" keeps "X - IR"), and the match is case-sensitive.
    std::string stem = fs::path (responsePath).stem().string();
    const std::string suffix = " - IR";
    if (stem.size() >= suffix.size() && stem.compare (stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.erase (stem.size() - suffix.size());
    return stem;
}

bool cabinetNameNeedsRate (const std::string& namePattern)
{
    // Only the literal "{sr}" counts, so a pattern without it can be named before the sweep's rate
    // is known.
    return namePattern.find ("{sr}") != std::string::npos;
}

std::string cabinetOutputPath (const DeconvolveParams& params, double sampleRate)
{
    const std::string fileName = makeOutputName (cabinetResponseName (params.responsePath), params.namePattern,
                                                 params.batchIndex, fs::path (params.sweepPath).stem().string(),
                                                 sampleRate);
    // A response given as a bare file name has an empty parent, so the bare file name comes back,
    // relative to the working folder.
    const std::string folder = params.outputDir.empty() ? fs::path (params.responsePath).parent_path().string()
                                                        : params.outputDir;
    return folder.empty() ? fileName : (fs::path (folder) / fileName).string();
}

std::vector<std::string> harmonicOutputPaths (const HarmonicMeasuredParams& params)
{
    const fs::path response = fs::u8path (params.responsePath);
    // Example: response "cab.wav", no baseName, orders {2, 3} gives
    // "cab_fundamental_measured.wav", "cab_h2_measured.wav" and "cab_h3_measured.wav", in that
    // order.
    const std::string base = params.baseName ? *params.baseName : response.stem().u8string();
    const std::string dir = ! params.outputDir.empty() ? params.outputDir : response.parent_path().u8string();
    auto outPath = [&] (const std::string& name) {
        return dir.empty() ? name : (fs::u8path (dir) / fs::u8path (name)).u8string();
    };
    std::vector<std::string> paths { outPath (base + "_fundamental_measured.wav") };
    for (int order : params.orders)
        paths.push_back (outPath (base + "_h" + std::to_string (order) + "_measured.wav"));
    return paths;
}

std::string blendOutputPath (const BlendParams& params)
{
    const std::string dir = ! params.outputDir.empty() ? params.outputDir
                                                       : fs::path (params.primaryPath).parent_path().string();
    // No empty-folder test is needed here: joining an empty path with a name yields just the name.
    return (fs::path (dir) / blendFileName (params.outputName)).string();
}

bool sameFile (const std::string& a, const std::string& b)
{
    // An empty path never matches, so an optional input left blank cannot cause a refusal.
    if (a.empty() || b.empty())
        return false;
    std::error_code error;
    // equivalent reports an error when either file is missing; the error is read as "not the
    // same", so an output not yet on disk passes.
    const bool same = fs::equivalent (fs::path (a), fs::path (b), error);
    return ! error && same;
}

void refuseWritingOverInputs (const std::string& outputPath, const std::vector<NamedInput>& inputs)
{
    // Inputs are tried in the order they were added; the first match names the role in the
    // message.
    for (const auto& input : inputs)
        if (sameFile (outputPath, input.path))
            throw std::runtime_error ("Refusing to write " + outputPath + ": it is the " + input.role + " "
                                      + input.path + " of this batch; nothing written for it");
}

void BatchOutputs::addInput (const std::string& role, const std::string& path)
{
    // Blank paths are dropped, so optional inputs that were not given are never compared.
    if (! path.empty())
        inputs.push_back ({ role, path });
}

void BatchOutputs::check (const std::string& outputPath) const
{
    refuseWritingOverInputs (outputPath, inputs);
    // Only outputs recorded through wrote are seen here; an output checked but never recorded does
    // not block a later job.
    for (const auto& [output, from] : written)
        if (sameFile (outputPath, output))
            throw std::runtime_error ("Refusing to write " + outputPath + ": this batch already wrote it from " + from
                                      + "; nothing written for it (rename one of the two)");
}

void BatchOutputs::wrote (const std::string& outputPath, const std::string& fromInput)
{
    // Entries are appended without merging, so one output can appear several times.
    written.emplace_back (outputPath, fromInput);
}
} // namespace dsp
