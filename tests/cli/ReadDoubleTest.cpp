// Numbers read from typed text: exactly JUCE's reading, except that an
// exponent too large for an int reads as the overflow or underflow it means.

#include "cli/ReadDouble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
std::uint64_t bitsOf (double x)
{
    std::uint64_t u;
    std::memcpy (&u, &x, sizeof u);
    return u;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

TEST (ReadDouble, ReadsAsJuceWhereverJuceIsDefined)
{
    const char* const texts[] = {
        "", "junk", "0", "-0", "-0.0", "1.5", "  \t-1.5e+3 dB", "+.5E-2", ".", "-.e5", "e99999999999",
        "1e", "1e+", "1e-x", "1.2.3e4", "-+1", "nan", "-inf", "Infinity",
        "-2E-00000000000000000001",                     // leading zeros of an exponent do not count
        "12345678901234567890123", "0.12345678901234567890123", "4.9e-324", "1.7976931348623157e308",
        "00000000000000000000000000000012345e-10", "0.0000000000000000000001e20",
        "1e309", "-1e-400", "0e400", "1e999999999", "-1e-999999999",
        // The largest exponents an int still holds, also with digits dropped
        // before the point (22 digits: 4 dropped).
        "1e2147483647", "-1e-2147483647", "0e2147483647", "1234567890123456789012e2147483643",
    };
    for (const char* text : texts)
    {
        const juce::String s (text);
        EXPECT_EQ (bitsOf (cli::readDouble (s)), bitsOf (s.getDoubleValue()))
            << '"' << text << "\": " << cli::readDouble (s) << " vs " << s.getDoubleValue();
    }
}

TEST (ReadDouble, ExponentsBeyondAnIntOverflowOrUnderflow)
{
    struct Row
    {
        const char* text;
        double expected; // compared bit for bit, so the sign of a zero counts
    };
    const Row rows[] = {
        { "1e99999999999", kInf },
        { "-1e99999999999", -kInf },
        { "  +0.001e+00000000000099999999999 dB", kInf },
        { "1e2147483648", kInf },
        { "1234567890123456789012e2147483644", kInf }, // 4 dropped digits push it past an int
        { "1e-99999999999", 0.0 },
        { "-2.5E-99999999999", -0.0 },
        { "1e-2147483648", 0.0 },
        { "0e99999999999", 0.0 }, // zero stays zero
        { "-0.0e99999999999", -0.0 },
        { "000.000e-2147483648", 0.0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (bitsOf (cli::readDouble (row.text)), bitsOf (row.expected))
            << '"' << row.text << "\": " << cli::readDouble (row.text);
}
