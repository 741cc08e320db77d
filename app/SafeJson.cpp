#include "app/SafeJson.h"

namespace safejson
{
namespace
{
// The int64 maximum has 19 digits and the int maximum 10: one fewer always fits.
constexpr int maxNumberDigits = 18;
constexpr int maxExponentDigits = 9;

bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool isExponentMark (juce::juce_wchar c) { return c == 'e' || c == 'E'; }

// Follows the parser's strings: true when c belongs to a string (its quotes
// included), so the caller looks no further at it. After a backslash the escaped
// character is consumed too; `ended` is set when the text stops there.
bool inString (juce::String::CharPointerType& p, juce::juce_wchar c, juce::juce_wchar& quote, bool& ended)
{
    if (quote != 0)
    {
        if (c == '\\')
            ended = p.getAndAdvance() == 0;
        else if (c == quote)
            quote = 0;
        return true;
    }
    if (c == '"' || c == '\'')
    {
        quote = c;
        return true;
    }
    return false;
}
} // namespace

bool parserWouldOverflow (const juce::String& text)
{
    // Walks the characters exactly as the parser decodes them, so that both
    // agree on where every string starts and ends.
    auto p = text.getCharPointer();
    juce::juce_wchar quote = 0; // delimiter of the open string; 0 outside strings
    juce::juce_wchar prev = 0, beforePrev = 0; // last two characters outside strings
    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return false;
        const auto open = quote;
        bool ended = false;
        if (inString (p, c, quote, ended))
        {
            if (ended)
                return false;
            if (open != 0 && quote == 0) // a closing quote counts as a character outside
            {
                beforePrev = prev;
                prev = c;
            }
            continue;
        }
        if (c == '-' && ! isDigit (*p.findEndOfWhitespace()))
            return true;
        if (isDigit (c))
        {
            const bool exponent = isExponentMark (prev)
                               || ((prev == '+' || prev == '-') && isExponentMark (beforePrev));
            int digits = 1;
            for (; isDigit (*p); ++p)
                ++digits;
            if (digits > (exponent ? maxExponentDigits : maxNumberDigits))
                return true;
            beforePrev = prev = '0';
            continue;
        }
        beforePrev = prev;
        prev = c;
    }
}

bool nestsTooDeep (const juce::String& text)
{
    // Closing brackets are not matched against opening ones: the parser
    // refuses mismatched text itself, and an upper bound is all that matters.
    auto p = text.getCharPointer();
    juce::juce_wchar quote = 0;
    int depth = 0;
    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return false;
        bool ended = false;
        if (inString (p, c, quote, ended))
        {
            if (ended)
                return false;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNestingDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
}

juce::var parse (const juce::String& text)
{
    if (parserWouldOverflow (text) || nestsTooDeep (text))
        return {};
    return juce::JSON::parse (text);
}
} // namespace safejson
