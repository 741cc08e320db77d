#pragma once
// Signal idioms shared by the whole engine.
//   peak       the index of the largest magnitude, the first one on ties; 0 when empty
//   normalise  multiply by 1 / (largest magnitude + 1e-12), so silence stays silent
//   remove the mean  subtract the average of all samples (nothing for an empty signal)
// Pure functions over sample vectors; safe on any thread.

#include <vector>

namespace dsp
{
int peakIndex (const std::vector<double>& x);
double peakMagnitude (const std::vector<double>& x);
std::vector<double> normalised (const std::vector<double>& x);
void removeMean (std::vector<double>& x);
} // namespace dsp
