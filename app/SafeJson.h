#pragma once
// JSON from outside the program (the preferences file, the update manifest)
// goes through here instead of straight to juce::JSON::parse.
//
// JUCE's parser accumulates a number's integer digits in an int64 and an
// exponent's digits in an int, neither with a range check, so a long enough
// digit run overflows a signed integer (undefined behaviour). It also takes a
// '-' followed by any character as a number, using that character's code as
// the first digit. It reads nested arrays and objects by recursion, one stack
// frame per level, so deep enough nesting overflows the stack. Text that could
// do any of these is refused up front and reads as malformed.

#include <juce_core/juce_core.h>

namespace safejson
{
// True when text holds, outside string literals, a run of 19 or more digits,
// an exponent of 10 or more digits, or a '-' not followed (after whitespace)
// by a digit. Strings are delimited by '"' or '\'' and a backslash escapes the
// next character, as the parser reads them; digits inside strings never count.
bool parserWouldOverflow (const juce::String& text);

// The deepest nesting of arrays and objects read.
constexpr int maxNestingDepth = 512;

// True when arrays and objects, outside string literals, nest deeper than
// maxNestingDepth. Strings are delimited as for parserWouldOverflow.
bool nestsTooDeep (const juce::String& text);

// juce::JSON::parse, except that refused text gives a void var like any other
// malformed text.
juce::var parse (const juce::String& text);
} // namespace safejson
