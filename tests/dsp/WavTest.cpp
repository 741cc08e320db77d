/*
 * Tests for WAV reading and writing, built on byte-level helpers that assemble RIFF files by hand
 * so each header field, chunk order, pad byte and declared size can be set exactly. Every test
 * makes its own scratch directory, writes the bytes there and calls loadWav, checking the sample
 * rate, the decoded samples or the exact error message with the path appended. The expected
 * samples show that loading scales each file so that the largest magnitude in its first channel
 * becomes 1. Writer tests compare exact header bytes, rounding and clamping, error reporting,
 * removal of partial files and the statistics of 16-bit dither.
 */
#include "dsp/Wav.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Holds a directory that is new for each test, named from the process id and the running test's
// name so that concurrent runs and different tests do not share files; it must be built inside a
// test body, where the current test info exists.
struct ScratchDir
{
    fs::path dir;
    ScratchDir()
    {
        dir = fs::temp_directory_path() / ("tessivo_wav_" + std::to_string(::getpid()) + "_"
                                           + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left under the same name by an earlier run before the directory is
        // created again, and the destructor removes it all.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ScratchDir() { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

// Little-endian, low byte first, as every RIFF field is stored.
void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(v & 0xff);
    b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((v >> (8 * i)) & 0xff);
}
// Stores the low three bytes of the two's-complement value, so -8388608 (0xFF800000) becomes the
// bytes 00 00 80.
void put24(Bytes& b, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    b.push_back(u & 0xff);
    b.push_back((u >> 8) & 0xff);
    b.push_back((u >> 16) & 0xff);
}
// Sign-extends a 24-bit little-endian value: if bit 23 is set, 2^24 is subtracted, so 01 00 80
// gives 0x800001 - 0x1000000 = -8388607.
std::int32_t get24(const Bytes& b, std::size_t at)
{
    std::int32_t v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

// A chunk as it appears in the file; `declared` overrides the size field.
struct Chunk
{
    std::string id;
    Bytes body;
    // A negative value means the size field holds the real body length; any other value is written
    // as is, letting a chunk claim more bytes than the file holds.
    std::int64_t declared = -1;
    bool pad = true;  // add the pad byte after an odd body
};

// Builds a fmt body of exactly `size` bytes: 16 for the plain layout, 18 or more adds the
// extra-size field, 40 adds the extension with the sub-format's first two bytes. Byte rate and
// block align use integer bits/8, so a width of 20 gives 2 bytes and a width of 4 gives 0.
Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
              std::size_t size = 16, std::uint16_t subFormat = 0)
{
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * (bits / 8));
    put16(b, static_cast<std::uint16_t>(channels * (bits / 8)));
    put16(b, bits);
    if (size >= 18)
        put16(b, static_cast<std::uint16_t>(size - 18));
    if (size >= 40)
    {
        put16(b, bits);        // valid bits
        put32(b, 0);           // channel mask
        put16(b, subFormat);   // first two bytes of the sub-format identifier
        b.insert(b.end(), 14, 0x11);
    }
    // Pads with zeros or cuts to the requested length, so a size of 20 leaves two zero bytes after
    // an extra-size field of 2.
    b.resize(size, 0);
    return b;
}

// Lays out the RIFF header and the chunks in the given order, then fills in the RIFF size, which
// counts every byte after the first eight, pad bytes included.
Bytes riff(const std::vector<Chunk>& chunks)
{
    Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks)
    {
        b.insert(b.end(), c.id.begin(), c.id.end());
        // The body written is always the real one; only the size field can differ from it.
        put32(b, c.declared >= 0 ? static_cast<std::uint32_t>(c.declared) : static_cast<std::uint32_t>(c.body.size()));
        b.insert(b.end(), c.body.begin(), c.body.end());
        // An odd body is followed by one zero byte unless `pad` is false; the pad byte is not
        // counted in the chunk's size field.
        if (c.pad && c.body.size() % 2 == 1)
            b.push_back(0);
    }
    const auto riffSize = static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riffSize, 4);
    return b;
}

void writeBytes(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes pcm16(const std::vector<std::int16_t>& v)
{
    Bytes b;
    for (auto x : v)
        put16(b, static_cast<std::uint16_t>(x));
    return b;
}
// Copies the floats' bytes in host order.
Bytes f32(const std::vector<float>& v)
{
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// ---------------------------------------------------------------- reading

struct ReadCase
{
    const char* name;
    Bytes file;
    // Zero in error cases, where it is never compared.
    double rate;
    std::vector<double> samples;  // ignored when `error` is set
    const char* error;            // message prefix, the path follows
};

// Each row pairs a file image with its outcome. For example, the 16-bit stereo left channel 1000,
// -2000, 500 has peak 2000 and reads as 0.5, -1.0, 0.25.
std::vector<ReadCase> readCases()
{
    // Largest positive 24-bit code over 2^23; it stays below 1 because -8388608 reads as -1 and
    // already sets the peak.
    const double full24 = 8388607.0 / 8388608.0;
    std::vector<ReadCase> c;

    // Left channel only; the larger right channel plays no part in the scaling.
    c.push_back({"16-bit stereo", riff({{"fmt ", fmtBody(1, 2, 44100, 16)},
                                        {"data", pcm16({1000, 30000, -2000, -30000, 500, 32000})}}),
                 44100, {0.5, -1.0, 0.25}, nullptr});
    {
        Bytes d;
        put24(d, 8388607);
        put24(d, -8388608);
        put24(d, 0);
        c.push_back({"24-bit extremes", riff({{"fmt ", fmtBody(1, 1, 48000, 24)}, {"data", d}}), 48000,
                     {full24, -1.0, 0.0}, nullptr});
    }
    // Unsigned 8-bit centres on 128: 255 reads as 127/128 and 0 as -1, which is the peak.
    c.push_back({"8-bit unsigned", riff({{"fmt ", fmtBody(1, 1, 8000, 8)}, {"data", Bytes{128, 255, 0}}}), 8000,
                 {0.0, 127.0 / 128.0, -1.0}, nullptr});
    {
        Bytes d;
        // Written as -2147483647 - 1 because 2147483648 does not fit an int; it reads as -1 and
        // 2^30 as 0.5.
        put32(d, static_cast<std::uint32_t>(-2147483647 - 1));
        put32(d, 1073741824u);
        c.push_back({"32-bit signed", riff({{"fmt ", fmtBody(1, 1, 96000, 32)}, {"data", d}}), 96000,
                     {-1.0, 0.5}, nullptr});
    }
    // Peak 0.5, so each value is doubled.
    c.push_back({"float 32", riff({{"fmt ", fmtBody(3, 1, 48000, 32)}, {"data", f32({0.25f, -0.5f, 0.125f})}}),
                 48000, {0.5, -1.0, 0.25}, nullptr});
    {
        const double v[] = {0.1, -0.2, 0.4};
        Bytes d(sizeof v);
        std::memcpy(d.data(), v, sizeof v);
        c.push_back({"float 64", riff({{"fmt ", fmtBody(3, 1, 48000, 64)}, {"data", d}}), 48000,
                     {0.25, -0.5, 1.0}, nullptr});
    }
    // Sub-format value 3 in the extension makes the 32-bit data read as float: 1 and 2 become 0.5
    // and 1.
    c.push_back({"extensible 40 bytes, float sub-format",
                 riff({{"fmt ", fmtBody(65534, 1, 48000, 32, 40, 3)}, {"data", f32({1.0f, 2.0f})}}), 48000,
                 {0.5, 1.0}, nullptr});
    // Too short to carry a sub-format: the float bits are read as integers.
    c.push_back({"extensible 18 bytes reads as integer",
                 riff({{"fmt ", fmtBody(65534, 1, 48000, 32, 18)}, {"data", f32({1.0f, 2.0f})}}), 48000,
                 {1065353216.0 / 1073741824.0, 1.0}, nullptr});
    // The two bytes where a sub-format would start hold 3 here (the low half
    // of the next chunk's size): a body shorter than 40 must not be read there.
    c.push_back({"extensible 20 bytes ignores what follows",
                 riff({{"fmt ", fmtBody(65534, 1, 48000, 32, 20)}, {"junk", Bytes{1, 2, 3}}, {"data", f32({1.0f, 2.0f})}}),
                 48000, {1065353216.0 / 1073741824.0, 1.0}, nullptr});
    // Chunk order is free: 100 and -400 read as 0.25 and -1 with the rate from the later fmt.
    c.push_back({"data before fmt", riff({{"data", pcm16({100, -400})}, {"fmt ", fmtBody(1, 1, 22050, 16)}}),
                 22050, {0.25, -1.0}, nullptr});
    // The 3-byte junk body is followed by a pad byte; the reader has to skip it to land on the fmt
    // chunk.
    c.push_back({"odd chunk with pad byte",
                 riff({{"junk", Bytes{1, 2, 3}}, {"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", pcm16({-8, 4})}}),
                 48000, {-1.0, 0.5}, nullptr});
    // Five bytes hold two whole 16-bit samples, 16 and 8, reading as 1.0 and 0.5; the fifth byte
    // is dropped.
    c.push_back({"odd-sized data ignores trailing byte",
                 riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", Bytes{0x10, 0x00, 0x08, 0x00, 0x7f}}}), 48000,
                 {1.0, 0.5}, nullptr});
    // -4, 2, 1 read as -1, 0.5, 0.25, so the first data chunk's values play no part.
    c.push_back({"last data chunk wins",
                 riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", pcm16({1, 2})}, {"data", pcm16({-4, 2, 1})}}),
                 48000, {-1.0, 0.5, 0.25}, nullptr});
    // The second fmt body is too short to use, so the first one's format still applies.
    c.push_back({"fmt shorter than 16 bytes is skipped",
                 riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"fmt ", Bytes(14, 0)}, {"data", pcm16({2, 1})}}), 48000,
                 {1.0, 0.5}, nullptr});
    c.push_back({"all zero", riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", pcm16({0, 0, 0})}}), 48000,
                 {0.0, 0.0, 0.0}, nullptr});
    // A 20-bit width is not decoded; the four bytes still give two samples, both zero.
    c.push_back({"unsupported integer width gives zeros",
                 riff({{"fmt ", fmtBody(1, 1, 48000, 20)}, {"data", Bytes{1, 2, 3, 4}}}), 48000, {0.0, 0.0},
                 nullptr});
    c.push_back({"unsupported float width gives zeros",
                 riff({{"fmt ", fmtBody(3, 1, 48000, 24)}, {"data", Bytes{1, 2, 3, 4, 5, 6}}}), 48000, {0.0, 0.0},
                 nullptr});
    // A stereo 16-bit frame needs four bytes, so three bytes load as an empty signal rather than
    // an error.
    c.push_back({"data smaller than a frame",
                 riff({{"fmt ", fmtBody(1, 2, 48000, 16)}, {"data", Bytes{1, 2, 3}}}), 48000, {}, nullptr});
    // With under eight bits no byte count per sample exists; the result is empty, not an error.
    c.push_back({"width below one byte", riff({{"fmt ", fmtBody(1, 1, 48000, 4)}, {"data", Bytes{1, 2}}}), 48000,
                 {}, nullptr});
    {
        // A second data chunk that runs past the end is never used.
        Chunk cut{"data", pcm16({9, 9}), 100};
        c.push_back({"truncated data chunk after a whole one",
                     riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", pcm16({2, -1})}, cut}), 48000, {1.0, -0.5},
                     nullptr});
    }

    // Every case below leaves no usable fmt and data pair, whether from a chunk running past the
    // end, an absurd size or zero channels or bits.
    const char* missing = "WAV file missing fmt/data chunks: ";
    c.push_back({"truncated data chunk", riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", pcm16({1, 2}), 6}}), 0,
                 {}, missing});
    // Claims about 4 GiB in a tiny file: must be refused, not allocated.
    c.push_back({"data size of gigabytes",
                 riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", pcm16({1, 2}), 0xfffffff0}}), 0, {}, missing});
    // A fmt chunk that claims to run past the end hides the data chunk after it.
    c.push_back({"fmt size running past the end",
                 riff({{"fmt ", fmtBody(1, 1, 48000, 16), 0xffffffff}, {"data", pcm16({1, 2})}}), 0, {}, missing});
    c.push_back({"no fmt", riff({{"data", pcm16({1, 2})}, {"junk", Bytes(20, 0)}}), 0, {}, missing});
    c.push_back({"no data", riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"junk", Bytes(20, 0)}}), 0, {}, missing});
    c.push_back({"zero channels", riff({{"fmt ", fmtBody(1, 0, 48000, 16)}, {"data", pcm16({1, 2})}}), 0, {},
                 missing});
    c.push_back({"zero bits", riff({{"fmt ", fmtBody(1, 1, 48000, 0)}, {"data", pcm16({1, 2})}}), 0, {}, missing});

    // Raised when the signatures do not match or the file is too short for its header.
    const char* invalid = "Not a valid WAV file: ";
    {
        Bytes b = riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", pcm16({1, 2})}});
        Bytes rifx = b;
        // Turns the signature into "RIFX".
        rifx[3] = 'X';
        c.push_back({"RIFF signature wrong", rifx, 0, {}, invalid});
        Bytes wave = b;
        wave[8] = 'w';
        c.push_back({"WAVE signature wrong", wave, 0, {}, invalid});
        // The file is 48 bytes; 43 bytes cut inside the data chunk's size field.
        c.push_back({"43 bytes", Bytes(b.begin(), b.begin() + 43), 0, {}, invalid});
    }
    c.push_back({"empty file", Bytes{}, 0, {}, invalid});
    return c;
}

// Each case gets its own file so a failure leaves nothing behind for the next; error cases must
// throw runtime_error whose message is exactly the prefix followed by the path.
TEST(WavRead, TableOfWellFormedAndMalformedFiles)
{
    ScratchDir tmp;
    int n = 0;
    for (const ReadCase& c : readCases())
    {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file("case" + std::to_string(n++) + ".wav");
        writeBytes(path, c.file);
        if (c.error != nullptr)
        {
            try
            {
                dsp::loadWav(path);
                ADD_FAILURE() << "no error";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(c.error) + path, e.what());
            }
            continue;
        }
        const dsp::WavData w = dsp::loadWav(path);
        EXPECT_EQ(c.rate, w.sampleRate);
        // ASSERT stops this case before the loop could index past the shorter vector.
        ASSERT_EQ(c.samples.size(), w.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_DOUBLE_EQ(c.samples[i], w.samples[i]) << "sample " << i;
    }
}

// A directory and a missing file both fail at opening, with the path in the message.
TEST(WavRead, PathsThatCannotBeReadAreReportedByName)
{
    ScratchDir tmp;
    for (const std::string& path : {tmp.dir.string(), tmp.file("absent.wav")})
    {
        try
        {
            dsp::loadWav(path);
            ADD_FAILURE() << "no error for " << path;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ("Cannot open WAV file: " + path, e.what());
        }
    }
}

// A pipe (which would block a plain open), an endless device and an empty one
// are no WAV files: refused by name before anything is read.
TEST(WavRead, OnlyRegularFilesAreRead)
{
    ScratchDir tmp;
    const std::string fifo = tmp.file("pipe.wav");
    // Opening a FIFO for reading blocks until a writer appears, so this test would hang rather
    // than fail if the loader opened it before checking the file type.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")})
    {
        try
        {
            dsp::loadWav(path);
            ADD_FAILURE() << "no error for " << path;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ("Cannot open WAV file (not a regular file): " + path, e.what());
        }
    }
}

// Every prefix of a valid file must either load or fail with a message,
// never read past what it holds (run under the sanitizer build too).
TEST(WavRead, EveryTruncationOfAFileIsHandled)
{
    ScratchDir tmp;
    // An odd 7-byte LIST body with its pad byte, a 40-byte extensible fmt for two 24-bit channels,
    // and 60 data bytes: 10 frames of 6 bytes, giving 10 samples from the first channel.
    const Bytes whole = riff({{"LIST", Bytes(7, 'x')},
                              {"fmt ", fmtBody(65534, 2, 48000, 24, 40, 1)},
                              {"data", Bytes(60, 0x40)}});
    const std::string path = tmp.file("cut.wav");
    std::size_t loaded = 0;
    // Every length from 0 up to and including the whole file.
    for (std::size_t len = 0; len <= whole.size(); ++len)
    {
        writeBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len)));
        try
        {
            const dsp::WavData w = dsp::loadWav(path);
            EXPECT_EQ(10u, w.samples.size());
            ++loaded;
        }
        catch (const std::runtime_error& e)
        {
            const std::string m = e.what();
            EXPECT_TRUE(m.rfind("Not a valid WAV file: ", 0) == 0 || m.rfind("WAV file missing fmt/data chunks: ", 0) == 0)
                << m;
        }
    }
    // Any shorter prefix cuts into the data chunk, so only the full length loads.
    EXPECT_EQ(1u, loaded);  // only the complete file has a data chunk that fits
}

// ---------------------------------------------------------------- writing

TEST(WavWrite, Pcm24HeaderAndOddLengthWithoutPad)
{
    ScratchDir tmp;
    const std::string path = tmp.file("three.wav");
    // 44100.9 appears as 44100 in the header: the rate is truncated. Three 3-byte samples give an
    // odd 9-byte data chunk, 53 bytes in all, with no pad byte.
    dsp::writeWav24(path, 44100.9, {1.0, -1.0, 0.5});
    const Bytes b = readBytes(path);

    Bytes expected{'R', 'I', 'F', 'F'};
    put32(expected, 45);
    for (char ch : std::string("WAVEfmt "))
        expected.push_back(static_cast<unsigned char>(ch));
    put32(expected, 16);
    put16(expected, 1);
    put16(expected, 1);
    put32(expected, 44100);
    put32(expected, 44100 * 3);
    put16(expected, 3);
    put16(expected, 24);
    for (char ch : std::string("data"))
        expected.push_back(static_cast<unsigned char>(ch));
    put32(expected, 9);
    // 1.0 and -1.0 scale by 8388607 symmetrically; 0.5 gives 4194303.5, rounded away from zero to
    // 4194304.
    put24(expected, 8388607);
    put24(expected, -8388607);
    put24(expected, 4194304);
    EXPECT_EQ(53u, b.size());
    EXPECT_EQ(expected, b);
}

// Values are scaled by 8388607, rounded half away from zero and clamped to [-8388608, 8388607];
// NaN gives 0. The negative clamp reaches one code further than -1.0 does.
TEST(WavWrite, Pcm24RoundsHalfAwayAndClampsIncludingNonFinite)
{
    struct Row
    {
        double in;
        std::int32_t out;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {1.0, 8388607},        {-1.0, -8388607},   {0.5, 4194304},  {-0.5, -4194304},
        {2.0, 8388607},        {-2.0, -8388608},   {1e300, 8388607}, {-1e300, -8388608},
        {inf, 8388607},        {-inf, -8388608},   {std::nan(""), 0}, {0.0, 0},
        {1.5 / 8388607.0, 2},  {-1.5 / 8388607.0, -2}, {0.4 / 8388607.0, 0},
    };
    std::vector<double> in;
    for (const Row& r : rows)
        in.push_back(r.in);

    ScratchDir tmp;
    const std::string path = tmp.file("round.wav");
    dsp::writeWav24(path, 48000.0, in);
    const Bytes b = readBytes(path);
    // 44-byte header and 15 samples of 3 bytes: 45 data bytes, odd, with no pad byte after them.
    ASSERT_EQ(44u + 3 * in.size(), b.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(rows[i].out, get24(b, 44 + 3 * i)) << "input " << rows[i].in;
}

// The float header is 58 bytes: an 18-byte fmt with extra size 0 and a fact chunk holding the
// sample count. The RIFF size is 4058 - 8 = 4050.
TEST(WavWrite, Float32HeaderFactChunkAndUnclampedValues)
{
    std::vector<double> in(1000, 0.0);
    in[0] = 2.5;
    in[1] = -0.25;
    // Too large for a float, so it is stored as +infinity; nothing is clamped in this format.
    in[999] = 1e40;  // beyond the float range

    ScratchDir tmp;
    const std::string path = tmp.file("float.wav");
    dsp::writeWav32Float(path, 48000.0, in);
    const Bytes b = readBytes(path);

    Bytes expected{'R', 'I', 'F', 'F'};
    put32(expected, 4050);
    for (char ch : std::string("WAVEfmt "))
        expected.push_back(static_cast<unsigned char>(ch));
    put32(expected, 18);
    put16(expected, 3);
    put16(expected, 1);
    put32(expected, 48000);
    put32(expected, 48000 * 4);
    put16(expected, 4);
    put16(expected, 32);
    put16(expected, 0);
    for (char ch : std::string("fact"))
        expected.push_back(static_cast<unsigned char>(ch));
    put32(expected, 4);
    put32(expected, 1000);
    for (char ch : std::string("data"))
        expected.push_back(static_cast<unsigned char>(ch));
    put32(expected, 4000);

    ASSERT_EQ(4058u, b.size());
    EXPECT_EQ(expected, Bytes(b.begin(), b.begin() + 58));
    float v[1000];
    std::memcpy(v, b.data() + 58, sizeof v);
    EXPECT_EQ(2.5f, v[0]);
    EXPECT_EQ(-0.25f, v[1]);
    EXPECT_EQ(0.0f, v[2]);
    EXPECT_TRUE(std::isinf(v[999]) && v[999] > 0);
}

// Both files read back scaled to their peak, so the ramp with peak 0.5 comes back doubled; 1e-6
// covers the 24-bit step of about 1.2e-7 after doubling.
TEST(WavWrite, WrittenFilesReadBack)
{
    ScratchDir tmp;
    std::vector<double> ramp;
    for (int i = 0; i < 101; ++i)
        ramp.push_back((i - 50) / 100.0);  // peak 0.5 at both ends

    dsp::writeWav24(tmp.file("a.wav"), 96000.0, ramp);
    dsp::writeWav32Float(tmp.file("b.wav"), 96000.0, ramp);
    for (const char* name : {"a.wav", "b.wav"})
    {
        SCOPED_TRACE(name);
        const dsp::WavData w = dsp::loadWav(tmp.file(name));
        EXPECT_EQ(96000.0, w.sampleRate);
        ASSERT_EQ(ramp.size(), w.samples.size());
        for (std::size_t i = 0; i < ramp.size(); ++i)
            EXPECT_NEAR(ramp[i] * 2.0, w.samples[i], 1e-6);
    }
}

TEST(WavWrite, EmptySignalWritesHeaderOnly)
{
    ScratchDir tmp;
    dsp::writeWav24(tmp.file("e24.wav"), 48000.0, {});
    dsp::writeWav32Float(tmp.file("e32.wav"), 48000.0, {});
    // Header-only sizes: 44 bytes for 24-bit, 58 for float with its fact chunk.
    EXPECT_EQ(44u, fs::file_size(tmp.file("e24.wav")));
    EXPECT_EQ(58u, fs::file_size(tmp.file("e32.wav")));
    EXPECT_TRUE(dsp::loadWav(tmp.file("e24.wav")).samples.empty());
}

// Writes 1000 samples in the chosen format and requires a runtime_error whose message is exactly
// the prefix and the path.
void expectWriteError(const std::string& path, bool floatFormat)
{
    try
    {
        if (floatFormat)
            dsp::writeWav32Float(path, 48000.0, std::vector<double>(1000, 0.1));
        else
            dsp::writeWav24(path, 48000.0, std::vector<double>(1000, 0.1));
        ADD_FAILURE() << "no error for " << path;
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("Cannot write WAV file: " + path, e.what());
    }
}

TEST(WavWrite, UncreatableFileIsReported)
{
    ScratchDir tmp;
    const std::string inMissingFolder = tmp.file("no/such/folder/x.wav");
    for (bool floatFormat : {false, true})
    {
        expectWriteError(inMissingFolder, floatFormat);
        expectWriteError(tmp.dir.string(), floatFormat);
    }
    // A failed write must not have created the missing parent folders.
    EXPECT_FALSE(fs::exists(tmp.dir / "no"));
}

TEST(WavWrite, FullDeviceIsReportedNotIgnored)
{
    // Every write to /dev/full fails for lack of space, so the writer has to check each write's
    // result.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    for (bool floatFormat : {false, true})
        expectWriteError("/dev/full", floatFormat);
    // The failed write's cleanup must leave the device in place.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));  // a device is never removed
}

// Simulates a disk that fills up part-way through: the file-size limit makes
// the write fail after the file was created.
TEST(WavWrite, PartialFileIsRemovedAfterFailedWrite)
{
    ScratchDir tmp;
    const std::string path = tmp.file("partial.wav");
    // With SIGXFSZ ignored, passing the file-size limit makes the write return an error instead of
    // ending the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    // Both files exceed 1000 bytes: 44 + 3000 for 24-bit and 4058 for float.
    small.rlim_cur = 1000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    for (bool floatFormat : {false, true})
    {
        expectWriteError(path, floatFormat);
        // The partly written file must be deleted after the failure.
        EXPECT_FALSE(fs::exists(path));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

} // namespace

namespace {
// Reads the 16-bit codes after a 44-byte header, stopping before a lone trailing byte.
std::vector<int> pcm16Codes(const std::vector<unsigned char>& b)
{
    std::vector<int> codes;
    for (std::size_t i = 44; i + 1 < b.size(); i += 2)
        codes.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    return codes;
}
} // namespace

TEST(WavWrite, Pcm16DitheredLevelsWithoutClippingOrWrapping)
{
    struct Case
    {
        const char* name;
        double amplitude;   // of a 997 Hz sine, linear
        int largestCode;    // no code above this magnitude may appear
    };
    // Largest codes: 0.891 * 32767 is about 29204 and 0.1 * 32767 about 3277, each plus 1 for
    // dither; at -90 dBFS the sine peaks near 1 LSB, so codes stay within 2.
    const Case cases[] = {
        { "-1 dBFS", 0.8912509381337456, 29204 + 1 },
        { "-20 dBFS", 0.1, 3277 + 1 },
        { "-90 dBFS, a few LSB", 3.1622776601683795e-05, 2 },
        { "full scale", 1.0, 32768 },
        { "over full scale", 1.5, 32768 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> x(48000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = c.amplitude * std::sin(2 * 3.14159265358979323846 * 997.0 * static_cast<double>(i) / 48000.0);
        const auto bytes = dsp::encodeWav16(48000, x);
        ASSERT_EQ(bytes.size(), 44u + 2 * x.size());
        // Bytes 34-35 hold the bit depth, 20-21 the format tag.
        EXPECT_EQ(bytes[34] | (bytes[35] << 8), 16);
        EXPECT_EQ(bytes[20] | (bytes[21] << 8), 1); // PCM
        const auto codes = pcm16Codes(bytes);
        double errSum = 0, errSq = 0;
        int largest = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            largest = std::max(largest, std::abs(codes[i]));
            // The ideal code is the sample times 32767, clamped to the 16-bit range.
            const double ideal = std::max(-32768.0, std::min(32767.0, x[i] * 32767.0));
            const double e = codes[i] - ideal;
            // Never more than the dither's 1 LSB plus the rounding half LSB away (except where clamped).
            if (std::abs(x[i] * 32767.0) < 32766.0)
            {
                EXPECT_LE(std::abs(e), 1.5) << i;
            }
            else
            {
                // Near full scale only the sign is checked: a clamped sample must not wrap to the
                // other sign.
                EXPECT_EQ(codes[i] > 0, x[i] > 0) << "wrapped at " << i;
            }
            errSum += e;
            errSq += e * e;
        }
        EXPECT_LE(largest, c.largestCode);
        if (c.amplitude < 1.0)
        {
            // Triangular dither of +-1 LSB plus rounding: error RMS 0.5 LSB, no bias.
            const double n = static_cast<double>(x.size());
            // Triangular dither of +-1 LSB has variance 1/6 and rounding adds 1/12, a total of
            // 1/4, so the error RMS is 0.5 LSB.
            EXPECT_NEAR(std::sqrt(errSq / n), 0.5, 0.05);
            EXPECT_NEAR(errSum / n, 0.0, 0.02);
        }
        // Same samples, same bytes: the dither's seed is fixed.
        EXPECT_EQ(dsp::encodeWav16(48000, x), bytes);
    }
}

// Exact zeros must encode as code 0, with no dither added to digital silence.
TEST(WavWrite, Pcm16SilenceStaysSilentAndReadsBack)
{
    ScratchDir s;
    std::vector<double> x(1000, 0.0);
    x[10] = 0.5;
    x[11] = -0.25;
    EXPECT_FALSE(dsp::silentWhenWritten(x, "16-bit"));
    EXPECT_TRUE(dsp::silentWhenWritten(std::vector<double>(100, 0.0), "16-bit"));
    const auto codes = pcm16Codes(dsp::encodeWav16(44100, x));
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (i != 10 && i != 11)
        {
            EXPECT_EQ(codes[i], 0) << i;
        }
    const auto path = s.file("a.wav");
    {
        std::ofstream out(path, std::ios::binary);
        const auto b = dsp::encodeWav(44100, x, "16-bit");
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    const auto back = dsp::loadWav(path);
    EXPECT_EQ(back.sampleRate, 44100.0);
    ASSERT_EQ(back.samples.size(), x.size());
    // Peak 0.5 reads back as 1, so -0.25 becomes -0.5; the tolerance covers a code or two of
    // rounding and dither.
    EXPECT_NEAR(back.samples[11], -0.5, 2.0 / 16384);
}
