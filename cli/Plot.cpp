/*
 * Draws a PNG next to an output: each (path, name) pair is loaded as a trace, then the reference
 * is added when it loads. The chart is rendered at a fixed 1200 x 800 with the chosen file
 * highlighted and titled by its file name, then written through the engine's file writer.
 */
#include "cli/Plot.h"

#include "cli/Args.h"
#include "dsp/OutputFile.h"

#include <filesystem>
#include <iostream>

namespace cli
{
namespace
{
constexpr int plotWidth = 1200, plotHeight = 800;
} // namespace

std::string plotPathFor (const std::string& outputPath)
{
    // "out/cab.wav" becomes "out/cab.png"; a name without an extension gets ".png" appended.
    return std::filesystem::u8path (outputPath).replace_extension (".png").u8string();
}

bool writePlot (const std::vector<std::pair<std::string, std::string>>& files, int highlighted,
                const std::string& referencePath, view::ChartOptions options)
{
    // highlighted must index files: at() throws out_of_range here, outside the try, so the caller
    // gets the exception instead of false.
    const auto& target = files.at ((size_t) highlighted).first;
    const auto path = plotPathFor (target);
    try
    {
        std::vector<view::Trace> traces;
        for (const auto& [file, name] : files)
        {
            juce::String error;
            auto t = view::loadTrace (juce::String::fromUTF8 (file.c_str()), juce::String::fromUTF8 (name.c_str()), false, &error);
            // One unreadable file aborts the whole picture, which is then reported as not written.
            if (! t)
                throw std::runtime_error (error.toStdString());
            traces.push_back (std::move (*t));
        }
        // A reference that fails to load is silently left out, unlike the files above.
        if (! referencePath.empty())
            if (auto t = view::loadTrace (juce::String::fromUTF8 (referencePath.c_str()),
                                          "Reference: " + juce::File (referencePath).getFileNameWithoutExtension(), true))
                traces.push_back (std::move (*t));
        options.highlighted = highlighted;
        if (options.title.isEmpty())
            options.title = juce::String::fromUTF8 (std::filesystem::u8path (target).filename().u8string().c_str());
        const auto png = view::sheetPng (traces, options, plotWidth, plotHeight);
        dsp::writeTextFile (path, std::string (static_cast<const char*> (png.getData()), png.getSize()));
        say ("  Plot: " + path);
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "error: plot not written: " << path << ": " << e.what() << "\n";
        std::cerr.flush();
        return false;
    }
}
} // namespace cli
