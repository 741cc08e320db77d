#pragma once
// Where a job will write, known before it runs, and the checks that keep a
// job from writing over a file the user still needs: an input of the job or
// of its batch, or an output an earlier job of the same batch wrote.
// Files are compared with std::filesystem::equivalent (so two spellings of
// one file, or a link to it, count as the same file), never as strings.

#include "dsp/Blend.h"
#include "dsp/Deconvolve.h"
#include "dsp/Harmonics.h"

#include <string>
#include <utility>
#include <vector>

namespace dsp
{
// The response's file name without extension and without one trailing " - IR".
std::string cabinetResponseName (const std::string& responsePath);

// True when the cabinet job's file name depends on the sweep's sample rate.
bool cabinetNameNeedsRate (const std::string& namePattern);

// The path the cabinet job writes: the output folder (the response's folder
// when none) joined with the expanded name pattern. sampleRate matters only
// when cabinetNameNeedsRate.
std::string cabinetOutputPath (const DeconvolveParams& params, double sampleRate);

// Every path the harmonic job writes, the fundamental first, then one per order.
std::vector<std::string> harmonicOutputPaths (const HarmonicMeasuredParams& params);

// The path the blend job writes.
std::string blendOutputPath (const BlendParams& params);

// True when both paths name one existing file. False when either is missing
// or cannot be examined.
bool sameFile (const std::string& a, const std::string& b);

// A file the job reads, with the word that names its part ("sweep", "response", ...).
struct NamedInput
{
    std::string role;
    std::string path;
};

// Throws std::runtime_error "Refusing to write <output>: it is the <role> <path> of this
// batch; nothing written for it" when the output is one of the inputs.
void refuseWritingOverInputs (const std::string& outputPath, const std::vector<NamedInput>& inputs);

// The files of one batch: what it reads and what it has written so far.
class BatchOutputs
{
public:
    void addInput (const std::string& role, const std::string& path);

    // Throws (message as above, or "Refusing to write <output>: this batch already wrote it
    // from <input>; nothing written for it (rename one of the two)") when writing there
    // would replace an input of the batch or an earlier job's output.
    void check (const std::string& outputPath) const;

    // An output a job has written, and the input it was made from.
    void wrote (const std::string& outputPath, const std::string& fromInput);

private:
    std::vector<NamedInput> inputs;
    std::vector<std::pair<std::string, std::string>> written;
};
} // namespace dsp
