/*
 * Builds the RIFF "LIST"/"INFO" provenance chunk and the number and date formatting it and the
 * jobs use. commentText gathers the present fields into one key=value line; putSubChunk and putU32
 * encode each sized, little-endian sub-chunk; provenanceChunk wraps them in the LIST header.
 * writeProvenanceChunk reads an existing WAV whole and hands it, with a fresh chunk, to
 * writeOutputFile, the only place this file touches the disk.
 */
#include "dsp/Provenance.h"

#include "dsp/OutputFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace dsp {
namespace {

using Bytes = std::vector<unsigned char>;

// Least significant byte first, as RIFF sizes are stored: 0x12345678 becomes 78 56 34 12.
void putU32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}

// Text, NUL, and a second NUL when text + NUL is odd; the size counts both.
void putSubChunk(Bytes& b, const char* id, const std::string& text)
{
    // The size is even by construction: "ess" (3 bytes) gives 4, text plus one NUL; "abcd" gives
    // 5, rounded to 6, text plus two NULs.
    std::uint32_t z = static_cast<std::uint32_t>(text.size()) + 1;
    if (z % 2 != 0)
        ++z;
    // Only the first four characters of id are copied, so every id must be at least four
    // characters long.
    b.insert(b.end(), id, id + 4);
    putU32(b, z);
    b.insert(b.end(), text.begin(), text.end());
    // Fills the gap between the text and z with NULs, one or two of them.
    b.insert(b.end(), z - text.size(), 0);
}

std::string commentText(const ProvenanceFields& f)
{
    // Values are neither quoted nor escaped, so a path with spaces goes in as it is; optional keys
    // follow in a fixed order, with extra always last.
    std::string s = "Tessivo: sweep_type=" + f.sweepType + " sweep_file=" + f.sweepFile
                  + " resp_file=" + f.responseFile;
    if (f.hasExtractionMarginSmp)
        s += " extraction_margin_smp=" + std::to_string(f.extractionMarginSmp);
    // The error gets two decimals and the sweep range one ("20.0-20000.0"); fade and level below
    // use pyFloatRepr, so -1.0 stays "-1.0".
    if (f.hasReconvErrorDb)
        s += " reconv_error_db=" + fixedDecimals(f.reconvErrorDb, 2);
    if (f.hasSweepRangeHz)
        s += " sweep_range_hz=" + fixedDecimals(f.sweepRangeHz.first, 1) + "-"
           + fixedDecimals(f.sweepRangeHz.second, 1);
    if (f.hasIrLengthSmp)
        s += " ir_length_smp=" + std::to_string(f.irLengthSmp);
    if (f.hasFadeInSmp)
        s += " fade_in_smp=" + std::to_string(f.fadeInSmp);
    if (f.hasFadeOutMs)
        s += " fade_out_ms=" + pyFloatRepr(f.fadeOutMs);
    if (f.hasNormLevelDb)
        s += " norm_level_db=" + pyFloatRepr(f.normLevelDb);
    for (const auto& kv : f.extra)
        s += " " + kv.first + "=" + kv.second;
    return s;
}

} // namespace

std::string fixedDecimals(double x, int n)
{
    if (std::isnan(x))
        return "nan";
    if (std::isinf(x))
        return x > 0 ? "inf" : "-inf";
    std::ostringstream os;
    // With std::fixed the precision counts decimals: fixedDecimals(3.14159, 2) gives "3.14".
    os << std::fixed << std::setprecision(n) << x;
    return os.str();
}

std::string pyFloatRepr(double x)
{
    if (std::isnan(x))
        return "nan";
    if (std::isinf(x))
        return x > 0 ? "inf" : "-inf";
    char buf[64];
    // Precisions 1 to 16 are tried and the first that reads back exactly wins; 17 significant
    // digits always round-trips a double, so it is the fallback. Example: 0.1 stops at 1, giving
    // "0.1".
    int precision = 17;
    for (int p = 1; p <= 16; ++p)
    {
        std::snprintf(buf, sizeof buf, "%.*g", p, x);
        if (std::strtod(buf, nullptr) == x)
        {
            precision = p;
            break;
        }
    }
    std::snprintf(buf, sizeof buf, "%.*g", precision, x);
    std::string s = buf;
    // "%g" prints 4.0 as "4", which gets ".0"; "1e+01" already has an exponent and is left alone.
    if (s.find('.') == std::string::npos && s.find('e') == std::string::npos)
        s += ".0";
    return s;
}

std::string localDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    // localtime returns a shared buffer; the reentrant forms fill the local copy instead.
    localtime_r(&now, &local);  // jobs run on several threads at once
#endif
    char buf[16];
    // 16 bytes hold "YYYY-MM-DD" and its NUL for any four-digit year.
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

std::vector<unsigned char> provenanceChunk(const ProvenanceFields& fields)
{
    Bytes body;
    body.insert(body.end(), {'I', 'N', 'F', 'O'});
    putSubChunk(body, "ICMT", commentText(fields));
    putSubChunk(body, "ISFT", "Tessivo v3.2");
    putSubChunk(body, "ICRD", localDate());
    putSubChunk(body, "ISWP", fields.sweepType);
    if (fields.hasExtractionMarginSmp)
        putSubChunk(body, "IMRG", std::to_string(fields.extractionMarginSmp));

    Bytes chunk{'L', 'I', 'S', 'T'};
    // The LIST size counts "INFO" and the sub-chunks but not the "LIST" id or this size field; the
    // body is always even, so no pad byte follows.
    putU32(chunk, static_cast<std::uint32_t>(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

void writeProvenanceChunk(const std::string& path, const ProvenanceFields& fields)
{
    const std::string cannotOpen = "Cannot open WAV file to append provenance: " + path;
    const std::string cannotWrite = "Cannot write provenance chunk to WAV file: " + path;
    std::error_code ec;
    // The error_code overload does not throw; status follows symbolic links, so a link to a
    // regular file passes.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        throw std::runtime_error(cannotOpen);
    // A device or pipe is no WAV file to extend (and may never end when read).
    if (!std::filesystem::is_regular_file(status))
        throw std::runtime_error(cannotWrite);

    Bytes file;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error(cannotOpen);
        // The whole file is read into memory; reaching its end sets only eof and fail, so only
        // bad() marks a failed read.
        file.assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad())
            throw std::runtime_error(cannotOpen);
    }
    // Anything shorter cannot hold the 12-byte RIFF header that writeOutputFile needs to patch the
    // size at byte 4.
    if (file.size() < 12)
        throw std::runtime_error(cannotWrite);

    // The extended file replaces the old one whole, through the one write path.
    try
    {
        // The old bytes are moved in whole and the chunk follows them, so earlier chunks stay and
        // a second call adds another; the file at path is replaced only once the new one is staged
        // and checked.
        writeOutputFile(path, std::move(file), provenanceChunk(fields));
    }
    catch (const std::runtime_error&)
    {
        // Every write-path failure, the disk-full check included, reaches the caller under this
        // one message.
        throw std::runtime_error(cannotWrite);
    }
}

} // namespace dsp
