// --report: one record per input, as JSON or CSV, with the figures the QC line shows.

#include "dsp/Wav.h"
#include "tests/cli/RunBinary.h"
#include "tests/support/TestSignals.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using testutil::runTessivo;

namespace
{
// The one rate for every generated file; each record's sample_rate_hz must equal it exactly.
constexpr double kRate = 48000.0;

// Reads in binary mode, so carriage returns reach split unchanged.
std::string slurp (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts with one empty field, so an empty line gives one field and a trailing separator gives a
// trailing empty field. For example, "a,b\r\n" split on '\n' gives "a,b" and "". Every carriage
// return is dropped.
std::vector<std::string> split (const std::string& line, char by)
{
    std::vector<std::string> out (1);
    for (char c : line)
        if (c == by)
            out.emplace_back();
        else if (c != '\r')
            out.back() += c;
    return out;
}

class Report : public ::testing::Test
{
protected:
    // Declared before sweep, so dir is built before path() uses it in sweep's initialiser. Adding
    // the test name keeps each test's files apart.
    fs::path dir = fs::temp_directory_path()
                   / ("tessivo-report-" + std::to_string (::getpid()) + "-"
                      + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string sweep = path ("sweep.wav");

    struct Take
    {
        const char* name;
        double scale;
        int forcedClips; // samples set to +-0.999 (above -0.1 dBFS) in the silence after the sweep
    };
    // Both takes have the same half-scale level. Only the forced samples lift Hot's peak to 0.999.
    const std::vector<Take> takes { { "Quiet.wav", 0.5, 0 }, { "Hot.wav", 0.5, 7 } };

    void SetUp() override
    {
        fs::remove_all (dir);
        fs::create_directories (dir);
        const auto s = testsignals::makeEss (kRate, 2.0, 20.0, 20000.0, 240, 0, 4800);
        const auto r = testsignals::peakNormalised (
            testsignals::makeCapture (s, testsignals::makeCabinetIr (kRate), 100, 70.0, 5, 4800));
        dsp::writeWav24 (sweep, kRate, s);
        for (const auto& t : takes)
        {
            auto x = r;
            for (auto& v : x)
                v *= t.scale;
            // The forced samples start 1000 from the end and are placed 50 apart, alternating sign
            // from +0.999. For Hot, the seventh lands 700 from the end.
            for (int k = 0; k < t.forcedClips; ++k)
                x[x.size() - 1000 + (size_t) k * 50] = k % 2 ? -0.999 : 0.999;
            dsp::writeWav24 (path (t.name), kRate, x);
        }
    }
    void TearDown() override { fs::remove_all (dir); }
    std::string path (const std::string& name) const { return (dir / name).string(); }
};
} // namespace

TEST_F (Report, CabinetJsonAndCsvHoldOneRecordPerInputInOrder)
{
    // The missing file sits between the two real ones, so the order check also shows that a
    // failure keeps its place.
    const std::vector<std::string> inputs { path ("Quiet.wav"), path ("missing.wav"), path ("Hot.wav") };
    // The same batch runs twice, once per report format. The report name's extension selects the
    // format.
    for (const auto* name : { "batch.json", "batch.csv" })
    {
        std::vector<std::string> args { "--cli", "cabinet", "--sweep", sweep, "--out", path ("irs"), "--report", path (name) };
        for (const auto& i : inputs)
            args.insert (args.end(), { "--response", i });
        const auto run = runTessivo (args);
        // Exit code 1 means a run that went ahead but had an input fail; refused arguments exit
        // with 2 instead.
        EXPECT_EQ (run.exitCode, 1) << run.err; // the missing file failed
    }

    const auto json = juce::JSON::parse (juce::String (slurp (path ("batch.json"))));
    ASSERT_TRUE (json.isObject());
    EXPECT_EQ (json["command"].toString(), "cabinet");
    const auto* records = json["records"].getArray();
    ASSERT_NE (records, nullptr);
    ASSERT_EQ (records->size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ ((*records)[i]["input"].toString().toStdString(), inputs[(size_t) i]);

    struct Expected
    {
        int record;
        int clipped;
        double peakDbfs;
    };
    // The expected peaks are 20 log10 0.5, about -6.02 dBFS, for Quiet, and 20 log10 0.999, about
    // -0.0087 dBFS, for Hot.
    for (const Expected e : { Expected { 0, 0, 20.0 * std::log10 (0.5) }, Expected { 2, 7, 20.0 * std::log10 (0.999) } })
    {
        const auto& r = (*records)[e.record];
        EXPECT_EQ (r["status"].toString(), "ok");
        EXPECT_EQ ((int) r["clipped_samples"], e.clipped);
        EXPECT_NEAR ((double) r["response_peak_dbfs"], e.peakDbfs, 0.01);
        const auto written = dsp::loadWav (r["output"].toString().toStdString());
        // The reported length must equal the sample count of the file the record points to.
        EXPECT_EQ ((int) r["ir_length_smp"], (int) written.samples.size());
        EXPECT_EQ ((double) r["sample_rate_hz"], kRate);
        EXPECT_EQ (r["sweep_kind"].toString(), "ess");
        EXPECT_LT ((double) r["h2_db"], -40.0); // a linear cabinet
        // The clipped take's first check names its clipping; the clean one has none.
        const auto* checks = r["qc_checks"].getArray();
        ASSERT_NE (checks, nullptr);
        // The list of checks is empty exactly when nothing clipped.
        EXPECT_EQ (checks->isEmpty(), e.clipped == 0);
        if (e.clipped > 0)
        {
            EXPECT_TRUE ((*checks)[0].toString().startsWith ("7 samples"));
        }
    }
    const auto& failed = (*records)[1];
    EXPECT_EQ (failed["status"].toString(), "failed");
    EXPECT_TRUE (failed["error"].toString().contains ("missing.wav"));
    // A failed record still carries the length field, but with no value.
    EXPECT_TRUE (failed["ir_length_smp"].isVoid());
    EXPECT_TRUE (failed["output"].toString().isEmpty());

    // The CSV has the JSON's fields as its header and the same figures.
    const auto lines = split (slurp (path ("batch.csv")), '\n');
    // Five elements: the header, three records, and the empty field after the final newline.
    ASSERT_EQ (lines.size(), 5u); // header, three records, the last line's end
    const auto header = split (lines[0], ',');
    // The record is copied into a var so that its DynamicObject can be reached. The header must
    // follow the JSON property order name by name.
    juce::var firstRecord = (*records)[0];
    auto& first = *firstRecord.getDynamicObject();
    ASSERT_EQ ((int) header.size(), first.getProperties().size());
    for (int i = 0; i < (int) header.size(); ++i)
        EXPECT_EQ (header[(size_t) i], first.getProperties().getName (i).toString().toStdString());
    // The fourth line is Hot, because records follow input order: header, Quiet, missing, Hot.
    const auto hot = split (lines[3], ',');
    ASSERT_EQ (hot.size(), header.size());
    for (size_t i = 0; i < header.size(); ++i)
    {
        if (header[i] == "clipped_samples")
        {
            EXPECT_EQ (hot[i], "7");
        }
        else if (header[i] == "status")
        {
            EXPECT_EQ (hot[i], "ok");
        }
    }
}

TEST_F (Report, HarmonicsRecordAndRefusedNames)
{
    const auto run = runTessivo ({ "--cli", "harmonics", "--sweep", sweep, "--response", path ("Quiet.wav"), "--out",
                                   path ("k"), "--report", path ("h.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.out.find ("  QC: H2 "), std::string::npos);
    const auto json = juce::JSON::parse (juce::String (slurp (path ("h.json"))));
    const auto& r = (*json["records"].getArray())[0];
    EXPECT_EQ (r["status"].toString(), "ok");
    // A harmonics record carries a level for each order from 2 to 4, plus H2's margin above the
    // noise.
    for (const char* field : { "h2_db", "h2_above_noise_db", "h3_db", "h4_db" })
        EXPECT_TRUE (r.hasProperty (field)) << field;

    // A name without a known extension stops the run before anything is read or written;
    // a report may not take the place of an input (here a WAV file oddly named).
    fs::copy_file (path ("Quiet.wav"), path ("take.csv"));
    // r.txt is refused with 2 for its extension. take.csv exits with 1 because it is also an
    // input. Either way no output directory appears and the input is left as it was.
    for (const auto& [report, code] : { std::pair<std::string, int> { path ("r.txt"), 2 }, { path ("take.csv"), 1 } })
    {
        const auto before = slurp (path ("take.csv"));
        const auto refused = runTessivo ({ "--cli", "cabinet", "--sweep", sweep, "--response", path ("take.csv"), "--out",
                                           path ("other"), "--report", report });
        EXPECT_EQ (refused.exitCode, code) << report;
        EXPECT_FALSE (fs::exists (path ("other"))) << report;
        EXPECT_EQ (slurp (path ("take.csv")), before);
    }
}
