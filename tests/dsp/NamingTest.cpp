/*
 * Table-driven checks of the naming helpers. makeOutputName expands {name}, {n} with an optional
 * width, {sr}, {date} and {sweep} in a single pass, treats anything it cannot parse as literal
 * text, and appends .wav unless the pattern already ends in .wav or .WAV. parseBrakkelCabPrefix
 * splits a stem into a prefix and the rest, stripPositionSuffix drops a trailing position word,
 * and suggestBlendName combines the two stems into a blend file name. Each failed expectation
 * prints the input that caused it.
 */
#include "dsp/Naming.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The local date in the same YYYY-MM-DD form that {date} is expected to give. Sixteen bytes
    // hold the 10 characters plus the terminator.
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

TEST(Naming, OutputNamePatterns)
{
    // A pattern without {name} gets "Cab1 - " in front, after leading spaces, '-' and '_' are
    // trimmed from it. Only {n:Wd} and {n:0Wd} pad, with spaces or zeros, and they never cut
    // digits (1234 stays whole at width 2). Any other format prints the plain number. Unknown
    // placeholders stay as text, {sr} drops its fraction (44100.9 gives 44100), and names are
    // never expanded.
    const struct
    {
        const char* name;
        const char* pattern;
        int index;
        double rate;
        std::string expected;
    } rows[] = {
        {"Cab1", "{name} - IR.wav", 1, 48000.0, "Cab1 - IR.wav"},
        {"Cab1", "IR_{n:03d}.wav", 7, 48000.0, "Cab1 - IR_007.wav"},
        {"Cab1", "-_ take.wav", 1, 48000.0, "Cab1 - take.wav"},
        {"Cab1", "", 1, 48000.0, "Cab1 - .wav"},
        {"Cab1", " -_", 1, 48000.0, "Cab1 - .wav"},
        {"Cab1", "x-_y.wav", 1, 48000.0, "Cab1 - x-_y.wav"},
        {"Cab1", "{name} {n:3d}", 7, 48000.0, "Cab1   7.wav"},
        {"Cab1", "{name} {n:3}", 7, 48000.0, "Cab1 7.wav"},
        {"Cab1", "{name} {n:x}", 7, 48000.0, "Cab1 7.wav"},
        {"Cab1", "{name} {n:0d}", 7, 48000.0, "Cab1 7.wav"},
        {"Cab1", "{name} {n:d}", 7, 48000.0, "Cab1 7.wav"},
        {"Cab1", "{name} {n:-4d}", 7, 48000.0, "Cab1 7.wav"},
        {"Cab1", "{name} {n:abd}", 7, 48000.0, "Cab1 7.wav"},
        {"Cab1", "{name} {n:02d}", 1234, 48000.0, "Cab1 1234.wav"},
        {"Cab1", "{name} {n:5d}|{n}|{n:05d}", 42, 48000.0, "Cab1    42|42|00042.wav"},
        {"Cab1", "{name} {n:} {foo} {N} {Name}", 3, 48000.0, "Cab1 {n:} {foo} {N} {Name}.wav"},
        {"Cab1", "{name}_{sr}Hz_{date}", 1, 48000.0, "Cab1_48000Hz_" + today() + ".wav"},
        {"Cab1", "{name}_{sr}_{sr}", 1, 44100.9, "Cab1_44100_44100.wav"},
        {"Cab1", "{sweep}/{name}", 1, 48000.0, "ess_1s/Cab1.wav"},
        {"take {n}", "{name} - IR.wav", 3, 48000.0, "take {n} - IR.wav"},
        {"{name}", "{name}{name}", 1, 48000.0, "{name}{name}.wav"},
        {"a {sweep} {sr}", "{name}", 1, 96000.0, "a {sweep} {sr}.wav"},
        {"take {n:3d", "{name}}.wav", 1, 48000.0, "take {n:3d}.wav"},
        {"take", "{name} {n:02d}.WAV", 1, 48000.0, "take 01.WAV"},
        {"take", "{name}.aiff", 1, 48000.0, "take.aiff.wav"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.expected, dsp::makeOutputName(r.name, r.pattern, r.index, "ess_1s", r.rate))
            << "pattern '" << r.pattern << "' name '" << r.name << "'";
}

TEST(Naming, BrakkelPrefixAndPositionSuffix)
{
    // A prefix needs "Brakkel_" with that exact case at the start, then two more fields each
    // closed by '_'. The rest, which may be empty, goes in second.
    const auto p = dsp::parseBrakkelCabPrefix("Brakkel_Cab412_V30_SM57_Cone Edge");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ("Brakkel_Cab412_V30_", p->first);
    EXPECT_EQ("SM57_Cone Edge", p->second);

    const auto empty = dsp::parseBrakkelCabPrefix("Brakkel_A_B_");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ("Brakkel_A_B_", empty->first);
    EXPECT_EQ("", empty->second);

    for (const char* stem : {"Brakkel_OnlyOne", "Brakkel_A_B", "brakkel_A_B_C", "Brakkel", "X_Brakkel_A_B_C", ""})
        EXPECT_FALSE(dsp::parseBrakkelCabPrefix(stem).has_value()) << stem;

    const struct
    {
        const char* in;
        const char* out;
    } rows[] = {
        {"SM57_Cone Edge", "SM57"}, {"R121_Cone", "R121"},   {"SM57_Cone_Cone", "SM57_Cone"},
        {"SM57_Cap", "SM57_Cap"},   {"_Cone", ""},           {"Cone", "Cone"},
        {"SM57 Cone", "SM57 Cone"}, {"X_Cone Edge_Cone", "X_Cone Edge"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.out, dsp::stripPositionSuffix(r.in)) << r.in;
}

TEST(Naming, BlendNameSuggestions)
{
    const struct
    {
        const char* a;
        const char* b;
        const char* expected;
    } rows[] = {
        {"/x/Brakkel_Cab412_V30_SM57_Cone Edge.wav", "/y/Brakkel_Cab412_V30_R121_Cone.wav",
         "Brakkel_Cab412_V30_SM57 and R121_Blend.wav"},
        {"Brakkel_Cab412_V30_SM57.wav", "Brakkel_Cab212_V30_SM57.wav",
         "Brakkel_Cab412_V30_SM57 and Brakkel_Cab212_V30_SM57_Blend.wav"},
        {"/x/Close.wav", "/x/Room.wav", "Close and Room_Blend.wav"},
        {"Brakkel_OnlyOne.wav", "Brakkel_OnlyOne_Cone.wav", "Brakkel_OnlyOne and Brakkel_OnlyOne_Cone_Blend.wav"},
        {"/x/Brakkel_A_B_C_Cone.wav", "Close_Cone.wav", "Brakkel_A_B_C_Cone and Close_Cone_Blend.wav"},
        {"/x/take.1.wav", "/y/take.2.aiff", "take.1 and take.2_Blend.wav"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.expected, dsp::suggestBlendName(r.a, r.b)) << r.a << " + " << r.b;
}

// A number field wider than any file name is capped instead of padding the
// stack away (a fuzzing find).
TEST(Naming, NumberWidthIsCappedAtTheLongestFileName) {
    // The first character is "r", so the field is 255 wide: 254 zeros and the 7. Adding "r" and
    // ".wav" makes 260 characters, the same total a width of 300 gives.
    EXPECT_EQ(std::string(254, '0') + "7.wav", dsp::makeOutputName("r", "{name}{n:0999999999d}", 7, "s", 48000.0).substr(1));
    EXPECT_EQ(260u, dsp::makeOutputName("r", "{name}{n:300d}", 7, "s", 48000.0).size());
}

// Malformed number placeholders stay as text; a format runs to the next '}'.
TEST(Naming, NumberPlaceholderEdges) {
    // "{{n}}" keeps the outer braces as text around 7. "{n:x{n}" is read as one placeholder whose
    // format ends at the first '}', so it prints a plain 7. A newline in the format still leaves
    // width 2.
    const struct { const char* pattern; const char* expected; } rows[] = {
        {"{name}{n:}", "r{n:}"},       {"{name}{n", "r{n"},          {"{name}{n:3d", "r{n:3d"},
        {"{name}{{n}}", "r{7}"},       {"{name}{n:x{n}", "r7"},      {"{name}{nn}", "r{nn}"},
        {"{name}{n:2d}{n}", "r 77"},   {"{name}" "{n:" "\n" "2d}", "r 7"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(std::string(r.expected) + ".wav", dsp::makeOutputName("r", r.pattern, 7, "s", 48000.0)) << r.pattern;
    // A 100000-character bad format still yields a plain 7, and a rate of 0.0 is accepted.
    EXPECT_EQ("r" + std::string(5000, 'x') + "7.wav", dsp::makeOutputName("r", "{name}" + std::string(5000, 'x') + "{n:" + std::string(100000, 'y') + "}", 7, "s", 0.0));
}

// The pattern is expanded once: whatever the recording and the sweep are
// called, their names land in the file name as they are (a fuzzing find: a
// sweep named with an unclosed "{n:" swallowed the recording's name).
TEST(Naming, NamesPutInAreNeverExpanded) {
    // Substituted text is not scanned again. A sweep of "{n:" followed by the name "a" and a
    // literal '}' gives "{n:a}", not an expanded number.
    const struct { const char* name; const char* sweep; const char* pattern; const char* expected; } rows[] = {
        {"take}", "s {n:", "{sweep} {name}.wav", "s {n: take}.wav"},
        {"take {n:3d}", "s", "{name} - IR.wav", "take {n:3d} - IR.wav"},
        {"{date} {sr} {n}", "{name}", "{name}_{sweep}_{n}.wav", "{date} {sr} {n}_{name}_4.wav"},
        {"a{", "n}", "{name}{sweep}.wav", "a{n}.wav"},
        {"a", "{n:", "{sweep}{name}}.wav", "{n:a}.wav"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.expected, dsp::makeOutputName(r.name, r.pattern, 4, r.sweep, 48000.0)) << r.name << " | " << r.sweep;
}

} // namespace
