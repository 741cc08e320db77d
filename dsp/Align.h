#pragma once
// Moving an IR so that its main peak lands on the alignment reference's peak
// sample, and proving afterwards that the move changed nothing but timing.
//
// Indices and lengths are in samples. The shift is "peak before minus
// reference peak": positive means the IR was advanced (samples dropped at the
// front), negative means it was delayed (zeros inserted at the front).
// Pure functions over private copies; safe on any thread.

#include <optional>
#include <vector>

namespace dsp
{
struct AlignResult
{
    std::vector<double> aligned;
    int shift = 0;
};

// Without a length the IR keeps its whole tail (it grows by the inserted zeros
// or shrinks by the dropped samples); with a length the result has exactly
// that many samples, cut or zero-padded at the end. A negative length counts
// as 0. The peak is the first index of the largest magnitude (0 when empty).
AlignResult alignToReferencePeak (const std::vector<double>& ir, int refPeak,
                                  std::optional<int> length = std::nullopt);

// Largest relative change of the magnitude spectrum between the overlapping
// parts of the IR before and after alignment, in dB (floored at -300 dB).
// A pure time shift reads -300 dB; overlaps of 63 samples or fewer are too
// short to judge and read 0 dB. sampleRate is accepted and not used.
double measureAlignmentErrorDb (const std::vector<double>& before, const std::vector<double>& after,
                                int peakBefore, int refPeak, double sampleRate);
} // namespace dsp
