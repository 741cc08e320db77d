#include "dsp/Naming.h"
#include "dsp/Provenance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace dsp {
namespace {

// Scans left to right and resumes after each inserted text, so a replacement
// that contains the placeholder itself cannot loop.
void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos)
    {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string numberText(int index, const std::string& format, bool hasFormat)
{
    const std::string plain = std::to_string(index);
    if (!hasFormat || format.empty() || format.back() != 'd')
        return plain;
    const std::string w = format.substr(0, format.size() - 1);
    if (w.empty())
        return plain;
    int width = 0;
    try
    {
        width = std::stoi(w);
    }
    catch (const std::exception&)
    {
        width = 0;
    }
    if (width < 1)
        return plain;
    // No file name is longer than 255 bytes; a wider field would only pad a
    // name that cannot be created (and the stream pads on the stack).
    width = std::min(width, 255);
    std::ostringstream os;
    os << std::setw(width) << std::setfill(w[0] == '0' ? '0' : ' ') << index;
    return os.str();
}

} // namespace

std::string makeOutputName(const std::string& name, const std::string& pattern, int index,
                           const std::string& sweep, double sampleRate)
{
    std::string p = pattern;
    if (p.find("{name}") == std::string::npos)
    {
        const std::size_t keep = p.find_first_not_of(" -_");
        p = "{name} - " + (keep == std::string::npos ? std::string() : p.substr(keep));
    }
    replaceAll(p, "{name}", name);
    replaceAll(p, "{sweep}", sweep);
    replaceAll(p, "{date}", localDate());
    if (p.find("{sr}") != std::string::npos)
    {
        // Printed from the truncated double, so no rate can overflow an integer.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", std::trunc(sampleRate));
        replaceAll(p, "{sr}", buf);
    }

    // The running number: "{n}" or "{n:<format>}" with a non-empty format
    // that runs to the next '}'. Scanned by hand: a regular expression here
    // recursed once per character and overflowed the stack on long patterns.
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = p.find("{n", from)) != std::string::npos;)
    {
        const std::size_t next = at + 2;
        std::size_t end = std::string::npos;
        std::string format;
        bool hasFormat = false;
        if (next < p.size() && p[next] == '}')
            end = next + 1;
        else if (next < p.size() && p[next] == ':')
        {
            const std::size_t close = p.find('}', next + 1);
            if (close != std::string::npos && close > next + 1)
            {
                format = p.substr(next + 1, close - next - 1);
                hasFormat = true;
                end = close + 1;
            }
        }
        if (end == std::string::npos)
        {
            out.append(p, from, at + 1 - from);
            from = at + 1;
            continue;
        }
        out.append(p, from, at - from);
        out += numberText(index, format, hasFormat);
        from = end;
    }
    out.append(p, from, std::string::npos);
    return out;
}

std::optional<std::pair<std::string, std::string>> parseBrakkelCabPrefix(const std::string& stem)
{
    static const std::string brand = "Brakkel_";
    if (stem.compare(0, brand.size(), brand) != 0)
        return std::nullopt;
    const std::string r = stem.substr(brand.size());
    const std::size_t i = r.find('_');
    if (i == std::string::npos)
        return std::nullopt;
    const std::size_t j = r.find('_', i + 1);
    if (j == std::string::npos)
        return std::nullopt;
    return std::make_pair(brand + r.substr(0, i) + "_" + r.substr(i + 1, j - i - 1) + "_", r.substr(j + 1));
}

std::string stripPositionSuffix(const std::string& s)
{
    for (const std::string suffix : {"_Cone Edge", "_Cone"})
        if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
            return s.substr(0, s.size() - suffix.size());
    return s;
}

std::string suggestBlendName(const std::string& primaryPath, const std::string& secondaryPath)
{
    const std::string a = std::filesystem::path(primaryPath).stem().string();
    const std::string b = std::filesystem::path(secondaryPath).stem().string();
    const auto pa = parseBrakkelCabPrefix(a);
    const auto pb = parseBrakkelCabPrefix(b);
    if (pa && pb && pa->first == pb->first)
        return pa->first + stripPositionSuffix(pa->second) + " and " + stripPositionSuffix(pb->second)
             + "_Blend.wav";
    return a + " and " + b + "_Blend.wav";
}

} // namespace dsp
