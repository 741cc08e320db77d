#include "cli/ReadDouble.h"

#include <algorithm>
#include <climits>
#include <limits>

namespace cli
{
double readDouble (const juce::String& text)
{
    // The number is walked as getDoubleValue walks it: whitespace, one sign,
    // digits around at most one point, then e or E, one sign and digits.
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    bool anyDigit = false, nonZero = false, point = false;
    long long integerDigits = 0; // before the point, from the first non-zero one
    for (;; ++p)
    {
        if (p.isDigit())
        {
            anyDigit = true;
            nonZero = nonZero || *p != '0';
            if (nonZero && ! point)
                ++integerDigits;
        }
        else if (! point && *p == '.')
            point = true;
        else
            break;
    }
    // Without a digit the exponent is never read.
    if (! anyDigit || (*p != 'e' && *p != 'E'))
        return text.getDoubleValue();

    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long exponent = 0; // stops growing once past INT_MAX
    for (; p.isDigit(); ++p)
        if (exponent <= INT_MAX)
            exponent = exponent * 10 + (*p - '0');

    // Digits beyond the 18th before the point are dropped and counted into
    // the exponent; only a positive exponent can then overflow.
    const long long dropped = std::max (0LL, integerDigits - 18);
    if (exponent <= INT_MAX && (negativeExponent || exponent + dropped <= INT_MAX))
        return text.getDoubleValue();

    // Ten to the power of more than two thousand million: beyond any double.
    if (nonZero && ! negativeExponent)
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return negative ? -0.0 : 0.0;
}
} // namespace cli
