#include "dsp/Calibration.h"

#include "dsp/Fft.h"
#include "dsp/Parallel.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace dsp
{
std::vector<MicCalPoint> readMicCalFile (const std::string& path)
{
    // A folder opens as a stream on some systems and then reads as empty; it
    // is not a calibration file.
    std::error_code ec;
    if (std::filesystem::is_directory (std::filesystem::u8path (path), ec))
        throw std::runtime_error ("Cannot open calibration file: " + path);

    std::ifstream in (std::filesystem::u8path (path));
    if (! in.is_open())
        throw std::runtime_error ("Cannot open calibration file: " + path);

    std::vector<MicCalPoint> points;
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream ls (line);
        double hz = 0.0, db = 0.0;
        ls >> hz;
        if (ls.fail())
            continue;
        ls >> db;
        if (ls.fail())
            continue;
        points.push_back ({ hz, db });
    }
    return points;
}

std::vector<double> micCalGains (const std::vector<double>& frequencies,
                                 const std::vector<MicCalPoint>& p)
{
    std::vector<double> gains (frequencies.size(), 1.0);
    if (p.empty())
        return gains;

    const size_t m = p.size();
    // The point used is the first (in file order, unsorted files included) at or above f.
    // For a rising f that first point can only move forward, so the scan resumes where
    // the previous bin's stopped instead of starting over: one pass over the points for
    // all the bins of a spectrum.
    size_t k = 1;
    double previous = -HUGE_VAL;
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const double f = frequencies[i];
        if (! (f >= previous))
            k = 1;
        previous = f;
        double d = p[m - 1].db;
        if (p[0].hz >= f)
            d = p[0].db;
        else if (f >= p[m - 1].hz)
            d = p[m - 1].db;
        else
        {
            while (k < m && ! (p[k].hz >= f))
                ++k;
            if (k < m)
            {
                const double span = p[k].hz - p[k - 1].hz;
                const double t = span > 0.0 ? (f - p[k - 1].hz) / span : 0.0;
                d = p[k - 1].db + (p[k].db - p[k - 1].db) * t;
            }
        }
        gains[i] = std::pow (10.0, d / -20.0);
    }
    return gains;
}

std::vector<double> micCalCorrection (const std::vector<double>& frequencies, const std::string& path)
{
    return micCalGains (frequencies, readMicCalFile (path));
}

std::vector<double> applyMicCalibration (const std::vector<double>& x, double sampleRate,
                                         const std::vector<MicCalPoint>& points)
{
    const int n = static_cast<int> (x.size());
    if (n == 0)
        return x;
    // The gains need only the bin frequencies: they are worked out beside the transform.
    auto work = [n, sampleRate, &points] { return micCalGains (rfftFreq (n, 1.0 / sampleRate), points); };
    std::future<std::vector<double>> gainsReady = runBeside (work);
    auto spectrum = rfft (x, n);
    const auto gains = gainsReady.get();
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] *= gains[k];
    return irfft (spectrum, n);
}
} // namespace dsp
