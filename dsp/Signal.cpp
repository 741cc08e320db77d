/*
 * Small sample-vector helpers: peak search, peak normalisation and mean removal, each a single
 * pass (normalised two) with no shared state.
 */
#include "dsp/Signal.h"

#include <algorithm>
#include <cmath>

namespace dsp
{
int peakIndex (const std::vector<double>& x)
{
    int p = 0;
    // Starting below any magnitude lets the first sample win unless a later one is strictly
    // larger, so equal peaks keep the earliest index.
    double best = -1.0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > best)
        {
            best = std::abs (x[i]);
            p = (int) i;
        }
    return p;
}

double peakMagnitude (const std::vector<double>& x)
{
    double m = 0.0;
    for (double v : x)
        m = std::max (m, std::abs (v));
    return m;
}

std::vector<double> normalised (const std::vector<double>& x)
{
    const double scale = 1.0 / (peakMagnitude (x) + 1e-12);
    std::vector<double> y (x);
    for (double& v : y)
        v *= scale;
    return y;
}

void removeMean (std::vector<double>& x)
{
    if (x.empty())
        return;
    double mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= (double) x.size();
    for (double& v : x)
        v -= mean;
}
} // namespace dsp
