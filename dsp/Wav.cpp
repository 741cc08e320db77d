#include "dsp/Wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "dsp/OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp {
namespace {

static_assert(std::numeric_limits<float>::is_iec559, "float samples are written as IEEE 754 binary32");
static_assert(std::numeric_limits<double>::is_iec559, "64-bit float samples are read as IEEE 754 binary64");

using Bytes = std::vector<unsigned char>;

std::uint16_t readU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t readU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
         | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putU16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v & 0xff));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void putU32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}

void putTag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Physical memory in bytes, or the largest value when it cannot be asked.
std::uint64_t physicalMemory()
{
#if defined(__unix__) || defined(__APPLE__)
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
#endif
    return std::numeric_limits<std::uint64_t>::max();
}

// A file whose bytes plus decoded samples cannot fit in this machine's memory
// is refused before anything is allocated for it.
void requireMemoryFor(std::uint64_t bytes, const std::string& path)
{
    if (bytes > physicalMemory())
        throw std::runtime_error("Not enough memory to read WAV file: " + path);
}

// Reads at most `limit` bytes (the size the file had when opened): a file that
// grows while it is read cannot make the reader take more than it was sized for.
bool readUpTo(int fd, Bytes& out, std::uint64_t limit)
{
    unsigned char block[65536];
    while (out.size() < limit)
    {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - out.size()));
        const ssize_t got = ::read(fd, block, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        out.insert(out.end(), block, block + got);
    }
    return true;
}

// The file's sample-rate field: the rate truncated toward zero, kept inside
// the 32-bit range so that no out-of-range conversion can happen.
std::uint32_t integerRate(double sampleRate)
{
    if (!(sampleRate > 0.0))
        return 0;
    if (sampleRate >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(sampleRate);
}

void putHeaderStart(Bytes& b, std::uint32_t riffSize, std::uint32_t fmtSize, std::uint16_t formatTag,
                    std::uint32_t rate, std::uint16_t bytesPerSample)
{
    putTag(b, "RIFF");
    putU32(b, riffSize);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    putU32(b, fmtSize);
    putU16(b, formatTag);
    putU16(b, 1);
    putU32(b, rate);
    putU32(b, rate * bytesPerSample);
    putU16(b, bytesPerSample);
    putU16(b, static_cast<std::uint16_t>(bytesPerSample * 8));
}

} // namespace

WavData loadWav(const std::string& path)
{
    // Opened without waiting (a pipe would otherwise block until someone writes
    // to it) and examined as opened, so what is read is what was checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Cannot open WAV file: " + path);
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        throw std::runtime_error("Cannot open WAV file: " + path);
    // A device or pipe has no length to trust and may never end (/dev/zero).
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("Cannot open WAV file (not a regular file): " + path);
    const std::uint64_t sizeOnDisk = static_cast<std::uint64_t>(st.st_size);
    requireMemoryFor(sizeOnDisk, path);

    Bytes file;
    try
    {
        file.reserve(static_cast<std::size_t>(sizeOnDisk));
        if (!readUpTo(fd, file, sizeOnDisk))
            throw std::runtime_error("Cannot open WAV file: " + path);
    }
    catch (const std::bad_alloc&)
    {
        throw std::runtime_error("Not enough memory to read WAV file: " + path);
    }

    const std::uint64_t size = file.size();
    if (size < 44 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("Not a valid WAV file: " + path);

    std::uint16_t formatTag = 0, channels = 0, bitsPerSample = 0;
    std::uint32_t rate = 0;
    bool haveData = false;
    std::uint64_t dataPos = 0, dataSize = 0;

    // 64-bit positions: a declared size near 4 GiB cannot wrap around.
    std::uint64_t pos = 12;
    while (pos + 8 <= size)
    {
        const unsigned char* header = file.data() + pos;
        const std::uint64_t chunkSize = readU32(header + 4);
        const std::uint64_t body = pos + 8;
        if (body > size || body + chunkSize > size)
            break;
        const unsigned char* p = file.data() + body;
        if (std::memcmp(header, "fmt ", 4) == 0 && chunkSize >= 16)
        {
            formatTag = readU16(p);
            channels = readU16(p + 2);
            rate = readU32(p + 4);
            bitsPerSample = readU16(p + 14);
            if (formatTag == 65534 && chunkSize >= 40)
                formatTag = readU16(p + 24);
        }
        else if (std::memcmp(header, "data", 4) == 0)
        {
            haveData = true;
            dataPos = body;
            dataSize = chunkSize;
        }
        pos = body + chunkSize + (chunkSize % 2);
    }

    if (!haveData || channels == 0 || bitsPerSample == 0)
        throw std::runtime_error("WAV file missing fmt/data chunks: " + path);

    WavData out;
    out.sampleRate = static_cast<double>(rate);

    const std::uint64_t width = bitsPerSample / 8;
    const std::uint64_t frameSize = width * channels;
    if (frameSize == 0 || dataSize < frameSize)
        return out;

    // dataSize fits in the file (checked by the walk), so this allocation is
    // bounded by the file's real length whatever the header claims.
    const std::uint64_t frames = dataSize / frameSize;
    requireMemoryFor(size + frames * sizeof(double), path);
    try
    {
        out.samples.assign(static_cast<std::size_t>(frames), 0.0);
    }
    catch (const std::bad_alloc&)
    {
        throw std::runtime_error("Not enough memory to read WAV file: " + path);
    }
    const unsigned char* data = file.data() + dataPos;

    for (std::uint64_t i = 0; i < frames; ++i)
    {
        const unsigned char* s = data + i * frameSize;
        double v = 0.0;
        if (formatTag == 3)
        {
            if (bitsPerSample == 32)
            {
                float x;
                std::memcpy(&x, s, 4);
                v = x;
            }
            else if (bitsPerSample == 64)
            {
                double x;
                std::memcpy(&x, s, 8);
                v = x;
            }
        }
        else
        {
            switch (bitsPerSample)
            {
                case 8: v = static_cast<int>(s[0]) - 128; break;
                case 16: v = static_cast<std::int16_t>(readU16(s)); break;
                case 24:
                {
                    std::int32_t x = s[0] | (s[1] << 8) | (s[2] << 16);
                    if (x & 0x800000)
                        x -= 0x1000000;
                    v = x;
                    break;
                }
                case 32: v = static_cast<std::int32_t>(readU32(s)); break;
                default: break;
            }
        }
        out.samples[static_cast<std::size_t>(i)] = v;
    }

    double peak = 0.0;
    for (double v : out.samples)
        if (std::fabs(v) > peak)
            peak = std::fabs(v);
    if (peak > 0.0)
        for (double& v : out.samples)
            v /= peak;
    // PCM full scale is 2^(bits-1) (8-bit: 128 about its offset); float is already 1.0.
    const double fullScale = formatTag == 3 ? 1.0 : std::ldexp(1.0, static_cast<int>(bitsPerSample) - 1);
    out.sourcePeak = peak / fullScale;
    return out;
}

namespace
{
// Header of a mono PCM file of `count` samples of `bytesPerSample` bytes, room kept
// for the samples.
Bytes pcmHeader(double sampleRate, std::size_t count, std::uint16_t bytesPerSample)
{
    const std::uint32_t dataBytes = bytesPerSample * static_cast<std::uint32_t>(count);
    Bytes b;
    b.reserve(44 + static_cast<std::size_t>(dataBytes));
    putHeaderStart(b, dataBytes + 36, 16, 1, integerRate(sampleRate), bytesPerSample);
    putTag(b, "data");
    putU32(b, dataBytes);
    return b;
}
} // namespace

std::vector<unsigned char> encodeWav24(double sampleRate, const std::vector<double>& samples)
{
    Bytes b = pcmHeader(sampleRate, samples.size(), 3);

    for (double x : samples)
    {
        // Clamp in floating point so that out-of-range values and infinities
        // never reach the integer conversion; NaN has no sensible level.
        double r = std::round(x * 8388607.0);
        std::int32_t v;
        if (std::isnan(r))
            v = 0;
        else if (r > 8388607.0)
            v = 8388607;
        else if (r < -8388608.0)
            v = -8388608;
        else
            v = static_cast<std::int32_t>(r);
        const std::uint32_t u = static_cast<std::uint32_t>(v);
        b.push_back(static_cast<unsigned char>(u & 0xff));
        b.push_back(static_cast<unsigned char>((u >> 8) & 0xff));
        b.push_back(static_cast<unsigned char>((u >> 16) & 0xff));
    }
    return b;
}

std::vector<unsigned char> encodeWav16(double sampleRate, const std::vector<double>& samples)
{
    Bytes b = pcmHeader(sampleRate, samples.size(), 2);

    // TPDF dither of +-1 LSB from a fixed seed, so the same IR always gives the
    // same file; digital silence stays silent.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto uniform = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (double x : samples)
    {
        const double dither = uniform() - uniform();
        double r = x == 0.0 ? 0.0 : std::round(x * 32767.0 + dither);
        std::int32_t v;
        if (std::isnan(r))
            v = 0;
        else if (r > 32767.0)
            v = 32767;
        else if (r < -32768.0)
            v = -32768;
        else
            v = static_cast<std::int32_t>(r);
        putU16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    }
    return b;
}

std::vector<unsigned char> encodeWav32Float(double sampleRate, const std::vector<double>& samples)
{
    const std::uint32_t n = static_cast<std::uint32_t>(samples.size());
    const std::uint32_t dataBytes = 4u * n;
    Bytes b;
    b.reserve(58 + static_cast<std::size_t>(dataBytes));
    putHeaderStart(b, dataBytes + 50, 18, 3, integerRate(sampleRate), 4);
    putU16(b, 0);
    putTag(b, "fact");
    putU32(b, 4);
    putU32(b, n);
    putTag(b, "data");
    putU32(b, dataBytes);

    for (double x : samples)
    {
        // Values beyond the float range become infinities, as IEEE rounding
        // gives them, without relying on an out-of-range conversion.
        float f;
        if (std::isfinite(x) && std::fabs(x) >= 0x1.ffffffp127)
            f = std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(x > 0 ? 1 : -1));
        else if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max())
            f = std::copysign(std::numeric_limits<float>::max(), static_cast<float>(x > 0 ? 1 : -1));
        else
            f = static_cast<float>(x);
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        putU32(b, u);
    }
    return b;
}

std::vector<unsigned char> encodeWav(double sampleRate, const std::vector<double>& samples,
                                     const std::string& bitDepth)
{
    if (bitDepth == "16-bit")
        return encodeWav16(sampleRate, samples);
    return bitDepth == "24-bit" ? encodeWav24(sampleRate, samples) : encodeWav32Float(sampleRate, samples);
}

void writeWav24(const std::string& path, double sampleRate, const std::vector<double>& samples)
{
    writeOutputFile(path, encodeWav24(sampleRate, samples), {});
}

void writeWav32Float(const std::string& path, double sampleRate, const std::vector<double>& samples)
{
    writeOutputFile(path, encodeWav32Float(sampleRate, samples), {});
}

bool allFinite(const std::vector<double>& samples)
{
    for (double v : samples)
        if (!std::isfinite(v))
            return false;
    return true;
}

void requireFiniteSamples(const std::vector<double>& samples, const std::string& what, const std::string& path)
{
    if (!allFinite(samples))
        throw std::runtime_error(what + " contains non-finite samples (NaN or infinity): " + path);
}

bool silentWhenWritten(const std::vector<double>& samples, const std::string& bitDepth)
{
    // The writers' own conversions: what rounds to a zero code is silence on disk.
    if (bitDepth == "16-bit")
    {
        if (!allFinite(samples))
            return false;
        const auto bytes = encodeWav16(0.0, samples);
        for (std::size_t i = 44; i < bytes.size(); ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    }
    const bool pcm24 = bitDepth == "24-bit";
    for (double v : samples)
    {
        if (!std::isfinite(v))
            return false;
        if (pcm24 ? std::round(v * 8388607.0) != 0.0
                  : std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()) || static_cast<float>(v) != 0.0f)
            return false;
    }
    return true;
}

bool samplesWritable(const std::vector<double>& samples, const std::string& bitDepth) {
    const double limit = bitDepth == "24-bit" || bitDepth == "16-bit" ? std::numeric_limits<double>::max()
                                              : static_cast<double>(std::numeric_limits<float>::max());
    for (double v : samples)
        if (!(std::abs(v) <= limit)) return false;
    return true;
}

} // namespace dsp
