#pragma once
// --plot: a picture of each output beside it (<output name>.png, 1200 x 800):
// its magnitude response above its IR envelope, as the window draws them,
// rendered without a display and written through the engine's write path.

#include "views/ResponseView.h"

#include <string>
#include <utility>
#include <vector>

namespace cli
{
// The picture's file name for an output: its extension replaced by .png.
std::string plotPathFor (const std::string& outputPath);

// Reads `files` (path, name) back, the reference too when given, and writes the
// picture for files[highlighted] beside it. Prints "  Plot: <path>" when written;
// false, with "error: plot not written: <reason>" on standard error, when not.
bool writePlot (const std::vector<std::pair<std::string, std::string>>& files, int highlighted,
                const std::string& referencePath, view::ChartOptions options);
} // namespace cli
