#include "dsp/Decay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace dsp {
namespace {

long long nextPow2(long long n) {
    long long p = 1;
    while (p < n) p *= 2;
    return p;
}

// Mean energy (dB) of consecutive blocks of `block` samples from `from` on.
std::vector<double> blockLevels(const std::vector<double>& energy, std::size_t from, std::size_t block) {
    std::vector<double> out;
    for (std::size_t b = from; b + block <= energy.size(); b += block) {
        double sum = 0.0;
        for (std::size_t i = b; i < b + block; ++i) sum += energy[i];
        out.push_back(10.0 * std::log10(sum / static_cast<double>(block) + 1e-300));
    }
    return out;
}

double meanEnergyDb(const std::vector<double>& energy, std::size_t from, std::size_t to) {
    if (to <= from) return -3000.0;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += energy[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-300);
}

}  // namespace

int decayEndSample(const double* ir, std::size_t n, double sampleRate) {
    std::vector<double> energy(n);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        energy[i] = ir[i] * ir[i];
        if (energy[i] > energy[peak]) peak = i;
    }
    if (n == 0 || energy[peak] <= 0.0) return 0;

    // Noise at first from the last tenth; the decay is fitted from the peak down to
    // 10 dB above the noise, the line extended to the noise gives the crossing.
    std::size_t block = std::max<std::size_t>(1, static_cast<std::size_t>(0.01 * sampleRate));
    double noiseDb = meanEnergyDb(energy, n - std::max<std::size_t>(n / 10, 1), n);
    double crossing = static_cast<double>(n);
    for (int iteration = 0; iteration < 6; ++iteration) {
        const std::vector<double> levels = blockLevels(energy, peak, block);
        if (levels.size() < 3) break;
        // Fit from the first block 5 dB below the start (the direct part is no decay)
        // to the last block above noise + 10 dB before the decay first reaches it.
        std::size_t first = 0;
        while (first < levels.size() && levels[first] > levels[0] - 5.0) ++first;
        std::size_t last = first;
        while (last < levels.size() && levels[last] > noiseDb + 10.0) ++last;
        if (last >= levels.size()) {
            // Never within 10 dB of the noise: no floor in sight, the decay runs on.
            crossing = static_cast<double>(n);
            break;
        }
        if (last < first + 2) first = last >= 2 ? last - 2 : 0;
        if (last <= first) break;
        double st = 0, sy = 0, stt = 0, sty = 0;
        const double count = static_cast<double>(last - first);
        for (std::size_t b = first; b < last; ++b) {
            const double t = (static_cast<double>(b) + 0.5) * static_cast<double>(block);
            st += t;
            sy += levels[b];
            stt += t * t;
            sty += t * levels[b];
        }
        const double den = count * stt - st * st;
        if (den <= 0.0) break;
        const double slope = (count * sty - st * sy) / den;  // dB per sample
        const double intercept = (sy - slope * st) / count;
        if (!(slope < 0.0)) break;
        double next = std::clamp((noiseDb - intercept) / slope, 0.0, static_cast<double>(n - peak));
        // An IR that stops short of the line (a decay that falls into the floor faster
        // than it began) ends where it meets the floor.
        // (held for three blocks, so that a dip of a noisy decay does not end it)
        for (std::size_t b = first; b + 3 <= levels.size(); ++b)
            if (std::max({levels[b], levels[b + 1], levels[b + 2]}) <= noiseDb + 3.0) {
                next = std::min(next, (static_cast<double>(b) + 0.5) * static_cast<double>(block));
                break;
            }
        const bool settled = std::abs(next - (crossing - static_cast<double>(peak))) < static_cast<double>(block);
        crossing = static_cast<double>(peak) + next;
        // Blocks of about a fifth of 10 dB of decay; noise from 10 dB of decay past
        // the crossing on, and over at least the last tenth.
        block = std::clamp<std::size_t>(static_cast<std::size_t>(-2.0 / slope), std::max<std::size_t>(1, static_cast<std::size_t>(0.001 * sampleRate)),
                                        std::max<std::size_t>(1, static_cast<std::size_t>(0.05 * sampleRate)));
        const double noiseFrom = std::min(crossing + (-10.0 / slope), static_cast<double>(n - std::max<std::size_t>(n / 10, 1)));
        noiseDb = meanEnergyDb(energy, static_cast<std::size_t>(std::max(0.0, noiseFrom)), n);
        if (settled && iteration > 0) break;
    }
    return static_cast<int>(std::clamp(crossing, 0.0, static_cast<double>(n)));
}

int autoLengthMin(double sampleRate) {
    return static_cast<int>(nextPow2(std::llround(4096.0 * sampleRate / 48000.0)));
}

int autoLengthShortMax(double sampleRate) {
    return static_cast<int>(nextPow2(std::llround(32768.0 * sampleRate / 48000.0)));
}

AutoLength automaticIrLength(const double* ir, std::size_t n, double sampleRate, int minLen, int shortMax,
                             int available) {
    long long end = std::min<long long>(decayEndSample(ir, n, sampleRate), std::max(available, 0));
    long long length;
    if (end <= shortMax) {
        length = std::max<long long>(minLen, nextPow2(std::max<long long>(end, 1)));
    } else {
        const long long unit = std::max(minLen, 1);
        length = (end + unit - 1) / unit * unit;
    }
    // The broadband crossing comes early for the slow low-frequency part of a decay,
    // which goes on below the floor: the minimum length is always kept whole.
    if (end < minLen) end = minLen;
    return {static_cast<int>(length), static_cast<int>(std::min(end, length))};
}

}  // namespace dsp
