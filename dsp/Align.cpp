/*
 * Moves an IR so its peak lands on a reference index, and checks that the move left the spectrum
 * intact. alignToReferencePeak either prepends zeros or drops leading samples, then cuts or pads
 * the end to the target length. measureAlignmentErrorDb derives the same offset from the two peak
 * indices and pairs each aligned sample with its source. It then compares the magnitude spectra of
 * that overlap.
 */
#include "dsp/Align.h"
#include "dsp/Signal.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace dsp
{
AlignResult alignToReferencePeak (const std::vector<double>& ir, int refPeak, std::optional<int> length)
{
    const long long n = (long long) ir.size();
    // Peak at 10 with refPeak 4 gives shift 6: six leading samples are dropped and, without a
    // length, L = n - 6.
    const int shift = peakIndex (ir) - refPeak;
    long long L = length ? (long long) *length : n - (long long) shift;
    L = std::max (L, 0LL);

    std::vector<double> out;
    out.reserve ((size_t) L);
    if (shift < 0)
    {
        // With shift -3 the first three samples are zeros; clamping to L means a length shorter
        // than the delay yields zeros only.
        const long long zeros = std::min ((long long) -shift, L);
        out.assign ((size_t) zeros, 0.0);
        const long long take = std::min (L - zeros, n);
        out.insert (out.end(), ir.begin(), ir.begin() + take);
    }
    else
    {
        const long long from = std::min ((long long) shift, n);
        const long long take = std::min (n - from, L);
        out.assign (ir.begin() + from, ir.begin() + from + take);
    }
    // Pads any shortfall with zeros, as when a given length exceeds what the shifted IR supplies.
    out.resize ((size_t) L, 0.0);
    return { std::move (out), shift };
}

double measureAlignmentErrorDb (const std::vector<double>& before, const std::vector<double>& after,
                                int peakBefore, int refPeak, double /*sampleRate*/)
{
    // delta is the negated shift: when it is negative, samples were dropped, so aligned sample i
    // came from before[i - delta].
    const long long delta = (long long) refPeak - peakBefore;
    const long long nb = (long long) before.size(), na = (long long) after.size();
    const long long n = std::min (nb, na);

    // b: samples of the aligned IR; a: the samples they came from.
    long long bFrom, bCount, aFrom, aCount;
    if (delta < 0)
    {
        bFrom = 0;
        bCount = n;
        aFrom = -delta;
        aCount = aFrom >= nb ? 0 : std::min (bCount, nb - aFrom);
    }
    else
    {
        bFrom = std::min (delta, na);
        bCount = std::min (n, na - bFrom);
        aFrom = 0;
        aCount = std::min (nb, bCount);
    }

    const long long m = std::min (aCount, bCount);
    // With 63 or fewer overlapping samples the spectra are too coarse to compare, so 0 dB is
    // returned.
    if (m <= 63)
        return 0.0;

    // Rounds up to a power of two; m = 100 gives T = 128, and both slices are zero-padded to that
    // size.
    int T = 1;
    while (T < m)
        T <<= 1;
    const std::vector<double> b (after.begin() + bFrom, after.begin() + bFrom + m);
    const std::vector<double> a (before.begin() + aFrom, before.begin() + aFrom + m);
    const auto B = rfft (b, T);
    const auto A = rfft (a, T);

    double e = 0.0;
    for (size_t k = 0; k < A.size() && k < B.size(); ++k)
    {
        const double magA = std::abs (A[k]);
        // Relative change per bin, guarded against a zero reference magnitude; an exact shift
        // leaves e at 0, which the floor turns into -300 dB.
        const double r = std::abs (std::abs (B[k]) - magA) / std::max (magA, 1e-12);
        e = std::max (e, r);
    }
    return 20.0 * std::log10 (std::max (e, 1e-15));
}
} // namespace dsp
