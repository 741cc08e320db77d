#pragma once
// Entry functions of the engine-side fuzz targets. The libFuzzer targets call
// them on generated inputs, and the normal tests replay every saved input of
// tests/fuzz-regressions/ through the same functions. Expected failures (a
// std::runtime_error meant for the user) are part of the contract; anything
// else (a crash, a sanitizer report, a broken invariant) is a finding.

#include "dsp/Calibration.h"
#include "dsp/Naming.h"
#include "dsp/Wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzzentry {

// Stops at once with a message: an invariant the parser promises was broken.
inline void require(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// The readers take a path, so each input goes through one scratch file per
// process (rewritten for every input).
inline std::string scratchFile(const char* kind, const std::uint8_t* data, std::size_t size)
{
    const auto path = std::filesystem::temp_directory_path()
                    / ("tessivo-fuzz-" + std::string(kind) + "-" + std::to_string(::getpid()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    require(out.good(), "scratch file written");
    return path.string();
}

inline void wav(const std::uint8_t* data, std::size_t size)
{
    const std::string path = scratchFile("wav", data, size);
    try
    {
        const dsp::WavData w = dsp::loadWav(path);
        // Never more samples than the file has bytes: the header cannot make
        // the reader allocate beyond what the file holds.
        require(w.samples.size() <= size, "sample count bounded by the file size");
        for (double v : w.samples)
            require(std::isnan(v) || std::fabs(v) <= 1.0, "samples normalised to a peak of 1");
    }
    catch (const std::runtime_error&)
    {
    }
}

inline void calibration(const std::uint8_t* data, std::size_t size)
{
    const std::string path = scratchFile("cal", data, size);
    std::vector<dsp::MicCalPoint> points;
    try
    {
        points = dsp::readMicCalFile(path);
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';
    require(points.size() <= lines, "at most one point per line");
    const std::vector<double> freqs = { 0.0, 1.0, 20.0, 1000.0, 23999.5, 96000.0, 1e300 };
    const std::vector<double> gains = dsp::micCalGains(freqs, points);
    require(gains.size() == freqs.size(), "one gain per frequency");
}

// Input layout: byte 0..3 index, byte 4..11 sample rate (raw double), then
// name, pattern and sweep separated by NUL bytes (missing fields are empty).
inline void naming(const std::uint8_t* data, std::size_t size)
{
    if (size < 12)
        return;
    std::int32_t index;
    double rate;
    std::memcpy(&index, data, 4);
    std::memcpy(&rate, data + 4, 8);
    std::vector<std::string> fields(3);
    std::size_t f = 0;
    for (std::size_t i = 12; i < size; ++i)
    {
        if (data[i] == 0 && f + 1 < fields.size())
            ++f;
        else
            fields[f].push_back(static_cast<char>(data[i]));
    }
    const std::string out = dsp::makeOutputName(fields[0], fields[1], index, fields[2], rate);
    // The pattern is expanded once and the names put in are never expanded
    // again; only an unclosed "{n:" of the pattern itself can swallow the
    // "{name}" that follows it.
    if (fields[1].find("{n:") == std::string::npos)
        require(out.find(fields[0]) != std::string::npos, "the response name is always in the file name");
    std::string ext = out.size() >= 4 ? out.substr(out.size() - 4) : std::string();
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    require(ext == ".wav", "every name ends in .wav");
    dsp::suggestBlendName(fields[0], fields[2]);
}

} // namespace fuzzentry
