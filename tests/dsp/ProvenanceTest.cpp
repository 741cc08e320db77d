/*
 * Checks the writer that appends a LIST/INFO provenance chunk to an existing WAV file, and the two
 * number formatters whose text goes into that chunk. Each test writes a WAV into its own
 * ScratchDir, calls writeProvenanceChunk, then reads the raw bytes back. get32 reads the RIFF and
 * chunk sizes, and parseList walks the sub-chunks, checking their sizes and NUL padding as it
 * goes. The tests pin the sub-chunk order and text, the RIFF size after one or two appends, the
 * messages for paths that cannot be opened or written, and that a failed append leaves the earlier
 * bytes.
 */
#include "dsp/Provenance.h"
#include "dsp/Wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <ctime>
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

// A fresh folder for each test, named by process id and test name. Anything already at that name
// is removed first, and the folder goes with its files when the object is destroyed.
struct ScratchDir
{
    fs::path dir;
    ScratchDir()
    {
        dir = fs::temp_directory_path() / ("tessivo_prov_" + std::to_string(::getpid()) + "_"
                                           + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ScratchDir() { fs::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

Bytes readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Reads a little-endian 32-bit value. The top byte is widened to uint32 before the 24-bit shift,
// because an unsigned char promotes to int, and a byte of 128 or more shifted that far does not
// fit in int.
std::uint32_t get32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The local date as YYYY-MM-DD, ten characters, which is what the ICRD sub-chunk is expected to
// hold.
std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

struct SubChunk
{
    std::string id;
    std::uint32_t size;
    std::string text;
};

// Parses a LIST/INFO chunk at `at`, checking the sizes and the NUL padding of
// every sub-chunk on the way.
std::vector<SubChunk> parseList(const Bytes& b, std::size_t at)
{
    std::vector<SubChunk> out;
    // The list header and form type are read without bounds checks, so the buffer must hold at
    // least twelve bytes from `at`.
    EXPECT_EQ("LIST", std::string(b.begin() + at, b.begin() + at + 4));
    const std::uint32_t listSize = get32(b, at + 4);
    EXPECT_EQ("INFO", std::string(b.begin() + at + 8, b.begin() + at + 12));
    // The list ends eight bytes (id and size) plus its stored size after `at`; the 'INFO' form
    // type counts inside that size.
    const std::size_t end = at + 8 + listSize;
    EXPECT_LE(end, b.size());
    std::size_t p = at + 12;
    while (p + 8 <= end)
    {
        SubChunk s;
        s.id.assign(b.begin() + p, b.begin() + p + 4);
        s.size = get32(b, p + 4);
        // Every sub-chunk size is even, so sub-chunks follow one another with no separate pad
        // byte.
        EXPECT_EQ(0u, s.size % 2) << s.id;
        const auto body = b.begin() + p + 8;
        s.text.assign(body, std::find(body, body + s.size, 0));
        EXPECT_TRUE(s.size == s.text.size() + 1 || s.size == s.text.size() + 2) << s.id;
        // The size is the text plus its NUL, plus one more NUL when that sum would be odd: 'ess'
        // (3) gives 4, '64' (2) gives 4, and a 12-character text gives 14.
        EXPECT_EQ(s.text.size() % 2 == 0 ? s.text.size() + 2 : s.text.size() + 1, s.size) << s.id;
        for (std::size_t i = s.text.size(); i < s.size; ++i)
            EXPECT_EQ(0, body[i]) << s.id;
        out.push_back(s);
        p += 8 + s.size;
    }
    // The sub-chunks must fill the list exactly.
    EXPECT_EQ(end, p);
    return out;
}

TEST(Provenance, MinimalRecordOnOddLengthFile)
{
    ScratchDir tmp;
    const std::string path = tmp.file("ir.wav");
    dsp::writeWav24(path, 48000.0, {0.1, 0.2, 0.3});  // 53 bytes: the chunk starts at an odd offset

    dsp::ProvenanceFields f;
    f.sweepType = "ess";
    f.sweepFile = "/a/s.wav";
    f.responseFile = "/a/r.wav";
    dsp::writeProvenanceChunk(path, f);

    const Bytes b = readBytes(path);
    EXPECT_EQ(b.size() - 8, get32(b, 4));
    // The list sits at odd offset 53 with no pad byte in front of it, and its size runs to the end
    // of the file.
    EXPECT_EQ(b.size() - 53 - 8, get32(b, 53 + 4));
    const auto subs = parseList(b, 53);
    // With no optional fields set there are four sub-chunks: comment, software, date, sweep type.
    ASSERT_EQ(4u, subs.size());
    EXPECT_EQ("ICMT", subs[0].id);
    EXPECT_EQ("Tessivo: sweep_type=ess sweep_file=/a/s.wav resp_file=/a/r.wav", subs[0].text);
    EXPECT_EQ("ISFT", subs[1].id);
    EXPECT_EQ("Tessivo v3.2", subs[1].text);
    EXPECT_EQ(14u, subs[1].size);
    EXPECT_EQ("ICRD", subs[2].id);
    EXPECT_EQ(today(), subs[2].text);
    EXPECT_EQ(12u, subs[2].size);
    EXPECT_EQ("ISWP", subs[3].id);
    EXPECT_EQ("ess", subs[3].text);

    // The samples are untouched and the file still reads.
    EXPECT_EQ(3u, dsp::loadWav(path).samples.size());
}

TEST(Provenance, EveryFieldInOrderWithMarginSubChunk)
{
    ScratchDir tmp;
    const std::string path = tmp.file("ir.wav");
    dsp::writeWav32Float(path, 48000.0, std::vector<double>(10, 0.0));

    dsp::ProvenanceFields f;
    f.sweepType = "linear";
    f.sweepFile = "/a b/s s.wav";
    f.responseFile = "/a/r.wav";
    f.hasExtractionMarginSmp = true;
    f.extractionMarginSmp = 64;
    f.hasReconvErrorDb = true;
    f.reconvErrorDb = -7.5;
    f.hasSweepRangeHz = true;
    f.sweepRangeHz = {20.0, 20000.0};
    f.hasIrLengthSmp = true;
    f.irLengthSmp = 4096;
    f.hasFadeInSmp = true;
    f.fadeInSmp = -3;
    f.hasFadeOutMs = true;
    f.fadeOutMs = 10.0;
    f.hasNormLevelDb = true;
    f.normLevelDb = -1.0;
    // Extra pairs follow the named fields in the order given here, not sorted, and a value
    // containing '=' is written as it is.
    f.extra = {{"k2", "second"}, {"k1", "v=1"}};
    dsp::writeProvenanceChunk(path, f);

    const Bytes b = readBytes(path);
    EXPECT_EQ(b.size() - 8, get32(b, 4));
    // Ten float samples leave the WAV 98 bytes long, so the list starts at 98.
    const auto subs = parseList(b, 98);
    // Of the optional fields, only the extraction margin gets a sub-chunk of its own, IMRG, placed
    // after the four of the minimal record.
    ASSERT_EQ(5u, subs.size());
    // Each optional field appears only when its has-flag is set, and always in this order. Spaces
    // in paths are not quoted. The reconvolution error has two decimals and the sweep range one.
    // The fade of 10.0 reads 1e+01, the same text pyFloatRepr gives 10.0 in the table below.
    EXPECT_EQ("Tessivo: sweep_type=linear sweep_file=/a b/s s.wav resp_file=/a/r.wav extraction_margin_smp=64 "
              "reconv_error_db=-7.50 sweep_range_hz=20.0-20000.0 ir_length_smp=4096 fade_in_smp=-3 "
              "fade_out_ms=1e+01 norm_level_db=-1.0 k2=second k1=v=1",
              subs[0].text);
    EXPECT_EQ("linear", subs[3].text);
    EXPECT_EQ("IMRG", subs[4].id);
    EXPECT_EQ("64", subs[4].text);
    EXPECT_EQ(4u, subs[4].size);
}

// The comment's size counts its NUL and, for an even-length text, a pad NUL.
TEST(Provenance, SubChunkSizeCountsPadNul)
{
    ScratchDir tmp;
    // "Tessivo: sweep_type=" + t + " sweep_file= resp_file=" is 43 bytes + len(t).
    for (const std::string& type : {std::string(), std::string("e")})
    {
        const std::string path = tmp.file("z" + type + ".wav");
        dsp::writeWav24(path, 48000.0, {0.0, 0.0});  // 50 bytes
        dsp::ProvenanceFields f;
        f.sweepType = type;
        dsp::writeProvenanceChunk(path, f);
        const Bytes b = readBytes(path);
        const std::size_t len = 43 + type.size();
        // The comment's size field lies past the 8-byte list header, the 4-byte 'INFO' and its own
        // 4-byte id: offset 50 + 12 + 4.
        EXPECT_EQ(len % 2 ? len + 1 : len + 2, get32(b, 50 + 12 + 4));
        const auto subs = parseList(b, 50);
        ASSERT_EQ(4u, subs.size());
        EXPECT_EQ(len, subs[0].text.size());
        EXPECT_EQ(type, subs[3].text);
        EXPECT_EQ(2u, subs[3].size);  // one NUL, plus a pad NUL when the type is empty
    }
}

TEST(Provenance, SecondCallAppendsAnotherChunkAndSizeCoversBoth)
{
    ScratchDir tmp;
    const std::string path = tmp.file("twice.wav");
    dsp::writeWav24(path, 48000.0, {0.5});
    dsp::ProvenanceFields f;
    f.sweepType = "ess";
    dsp::writeProvenanceChunk(path, f);
    const std::size_t first = fs::file_size(path);
    f.hasExtractionMarginSmp = true;
    f.extractionMarginSmp = -5;
    dsp::writeProvenanceChunk(path, f);
    const Bytes b = readBytes(path);
    EXPECT_EQ(b.size() - 8, get32(b, 4));
    // The first list is left where the one-sample WAV ended, at offset 47, still with its four
    // sub-chunks.
    EXPECT_EQ(4u, parseList(b, 47).size());
    const auto second = parseList(b, first);
    ASSERT_EQ(5u, second.size());
    EXPECT_EQ("-5", second[4].text);
}

TEST(Provenance, UnopenablePathIsReportedAndNothingCreated)
{
    ScratchDir tmp;
    for (const std::string& path : {tmp.file("absent.wav"), tmp.dir.string()})
    {
        try
        {
            dsp::writeProvenanceChunk(path, {});
            ADD_FAILURE() << "no error for " << path;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ("Cannot open WAV file to append provenance: " + path, e.what());
        }
    }
    // Appending never creates a file that was not there.
    EXPECT_FALSE(fs::exists(tmp.file("absent.wav")));
}

// A disk that fills up while the chunk is appended: the failure is reported
// and the file is cut back to the WAV the writer made.
TEST(Provenance, FailedAppendIsReportedAndFileRestored)
{
    ScratchDir tmp;
    const std::string path = tmp.file("full.wav");
    dsp::writeWav24(path, 48000.0, std::vector<double>(100, 0.25));
    const Bytes before = readBytes(path);

    // With SIGXFSZ ignored, writing past the file-size limit returns an error instead of ending
    // the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    // Twenty bytes beyond the WAV is less than the chunk needs, so the write stops partway
    // through.
    small.rlim_cur = before.size() + 20;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    std::string message;
    try
    {
        dsp::ProvenanceFields f;
        f.sweepType = "ess";
        dsp::writeProvenanceChunk(path, f);
    }
    catch (const std::runtime_error& e)
    {
        message = e.what();
    }
    // The limit and the handler are put back before the checks, so the rest of the run writes
    // normally.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ("Cannot write provenance chunk to WAV file: " + path, message);
    EXPECT_EQ(before, readBytes(path));
}

TEST(Provenance, FullDeviceIsReported)
{
    // On Linux, /dev/full opens but every write to it fails with no space left.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    try
    {
        dsp::writeProvenanceChunk("/dev/full", {});
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string("Cannot write provenance chunk to WAV file: /dev/full"), e.what());
    }
}

// Pins the text pyFloatRepr gives. It uses as many digits as the double needs (17 significant for
// 0.1 + 0.2). It uses exponent form for 10, 100, 120 and 1e-05 but plain form for 12 and
// 123456789. It keeps the sign of -0.0 and writes nan and inf in lowercase.
TEST(Provenance, PyFloatReprTable)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double x;
        const char* text;
    } rows[] = {
        {4.0, "4.0"},       {-1.0, "-1.0"},       {2.5, "2.5"},         {12.0, "12.0"},
        {10.0, "1e+01"},    {100.0, "1e+02"},     {120.0, "1.2e+02"},   {-0.0, "-0.0"},
        {0.0, "0.0"},       {0.00001, "1e-05"},   {0.1, "0.1"},         {-6.02, "-6.02"},
        {1.0 / 3.0, "0.3333333333333333"},        {0.1 + 0.2, "0.30000000000000004"},
        {123456789.0, "123456789.0"},             {1e300, "1e+300"},    {5e-324, "5e-324"},
        {std::nan(""), "nan"},                    {inf, "inf"},         {-inf, "-inf"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.text, dsp::pyFloatRepr(r.x)) << "input " << r.x;
}

// Rounding works on the stored binary value. 2.675 is held just below 2.675, so it gives 2.67,
// while the exact ties 0.125 and 1.5 go to the even digit, giving 0.12 and 2. A negative value
// that rounds to zero keeps its sign. NaN of either sign prints as nan, and infinities keep their
// sign.
TEST(Provenance, FixedDecimalsTable)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double x;
        int n;
        const char* text;
    } rows[] = {
        {-7.5, 2, "-7.50"}, {20.0, 1, "20.0"},   {20000.0, 1, "20000.0"}, {2.675, 2, "2.67"},
        {0.125, 2, "0.12"}, {1.5, 0, "2"},       {-0.001, 2, "-0.00"},     {std::nan(""), 2, "nan"},
        {-std::nan(""), 1, "nan"}, {inf, 2, "inf"}, {-inf, 1, "-inf"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.text, dsp::fixedDecimals(r.x, r.n)) << r.x << " with " << r.n;
}

} // namespace
