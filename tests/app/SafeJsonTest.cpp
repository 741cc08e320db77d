/*
 * Tests the two guards in front of the JSON parser and `parse` itself. `parserWouldOverflow`
 * judges how long the numbers in the text are, `nestsTooDeep` judges how deeply brackets nest, and
 * `parse` must return void for any text a guard refuses. Each table row runs under `SCOPED_TRACE`,
 * so a failure names its row.
 */
#include "app/SafeJson.h"

#include <gtest/gtest.h>

namespace
{
TEST (SafeJson, RefusesOnlyWhatTheParserCannotTakeSafely)
{
    const struct
    {
        const char* name;
        const char* text;
        bool refused;
    } cases[] = {
        { "18-digit integers", R"({"n": [999999999999999999, -999999999999999999]})", false },
        { "19-digit integer", R"({"n": 1000000000000000000})", true },
        { "negative, 19 digits", R"([1, -1234567890123456789])", true },
        { "negative, 18 digits after a space", R"([- 123456789012345678])", false },
        { "long integer part of a decimal", R"([12345678901234567890.5])", true },
        { "9-digit exponents", R"([1.5e-999999999, 9E+999999999, 1e999999999])", false },
        { "10-digit exponent", R"([2.5E1234567890])", true },
        { "10-digit signed exponent", R"([1e-1000000000])", true },
        { "minus before a letter", R"([-x1])", true },
        { "long digit runs inside strings", R"({"path": "/takes/12345678901234567890123.wav", "v": "1.0.12345678901234567890"})", false },
        { "single-quoted string", "['12345678901234567890123']", false },
        { "escaped quotes inside a string", R"({"a": "say \"12345678901234567890\" and \' 12345678901234567890"})", false },
        { "escaped backslash ends the string", R"({"a": "x\\", "n": 12345678901234567890})", true },
        { "apostrophe inside a double-quoted string", R"({"a": "it's", "n": 12345678901234567890})", true },
        { "unterminated string", R"({"a": "12345678901234567890)", false },
        { "backslash at the very end", R"(["\)", false },
        { "empty text", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String::fromUTF8 (c.text);
        EXPECT_EQ (safejson::parserWouldOverflow (text), c.refused);
        // Accepted text reaches the parser, so the sanitizer build checks that
        // the longest numbers let through are safe.
        const auto parsed = safejson::parse (text);
        // Only refusal is asserted on the result: accepted text such as the unterminated string
        // may still fail to parse, and its result is left unchecked.
        if (c.refused)
        {
            EXPECT_TRUE (parsed.isVoid());
        }
    }
}
TEST (SafeJson, NestingDeeperThanTheLimitReadsAsMalformed)
{
    // Builds depth openers, then inner, then depth closers; depth 3 with "[", "]", "1" gives
    // [[[1]]], and an empty closer gives text that never closes.
    const auto nested = [] (int depth, const char* open, const char* close, const char* inner) {
        juce::String t;
        for (int i = 0; i < depth; ++i)
            t << open;
        t << inner;
        for (int i = 0; i < depth; ++i)
            t << close;
        return t;
    };
    // Rows sit at the limit and one past it for both arrays and objects, and far past it with the
    // text closed or unclosed.
    const int limit = safejson::maxNestingDepth;
    const struct
    {
        const char* name;
        juce::String text;
        bool refused;
    } cases[] = {
        { "arrays at the limit", nested (limit, "[", "]", "1"), false },
        { "arrays one past the limit", nested (limit + 1, "[", "]", "1"), true },
        { "objects one past the limit", nested (limit + 1, "{\"a\":", "}", "1"), true },
        { "arrays 100000 deep", nested (100000, "[", "]", ""), true },
        { "unclosed arrays 100000 deep", nested (100000, "[", "", ""), true },
        { "brackets inside strings do not nest", "[\"" + juce::String::repeatedString ("[{", 5000) + "\"]", false },
        { "closed levels do not add up", juce::String::repeatedString ("[[1]],", 2000).dropLastCharacters (1)
                                              .replace ("[[1]]", "[[1]]"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (safejson::nestsTooDeep (c.text), c.refused);
        const auto parsed = safejson::parse (c.text);
        // Here the parse result must match refusal in both directions, since every accepted row is
        // well-formed JSON.
        EXPECT_EQ (parsed.isVoid(), c.refused);
    }
}
} // namespace
