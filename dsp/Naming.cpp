#include "dsp/Naming.h"
#include "dsp/Provenance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace dsp {
namespace {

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

bool endsInWav(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".wav";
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

    // One pass over the pattern: text put in (file names, the date) is never
    // scanned again, so a recording named "take {n:3d}" keeps its name. The
    // running number is "{n}" or "{n:<format>}" with a non-empty format that
    // runs to the next '}' of the pattern. Scanned by hand: a regular
    // expression here recursed once per character and overflowed the stack.
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = p.find('{', from)) != std::string::npos;)
    {
        out.append(p, from, at - from);
        const auto starts = [&](const char* word) { return p.compare(at, std::strlen(word), word) == 0; };
        if (starts("{name}"))
        {
            out += name;
            from = at + 6;
        }
        else if (starts("{sweep}"))
        {
            out += sweep;
            from = at + 7;
        }
        else if (starts("{date}"))
        {
            out += localDate();
            from = at + 6;
        }
        else if (starts("{sr}"))
        {
            // Printed from the truncated double, so no rate can overflow an integer.
            char buf[400];
            std::snprintf(buf, sizeof buf, "%.0f", std::trunc(sampleRate));
            out += buf;
            from = at + 4;
        }
        else if (starts("{n}"))
        {
            out += numberText(index, {}, false);
            from = at + 3;
        }
        else if (starts("{n:") && at + 3 < p.size() && p[at + 3] != '}'
                 && p.find('}', at + 3) != std::string::npos)
        {
            const std::size_t close = p.find('}', at + 3);
            out += numberText(index, p.substr(at + 3, close - at - 3), true);
            from = close + 1;
        }
        else
        {
            out += '{';
            from = at + 1;
        }
    }
    out.append(p, from, std::string::npos);
    // Every file written is a WAV file; a pattern that gives no such
    // extension would leave a file nothing recognises.
    if (!endsInWav(out))
        out += ".wav";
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
