#pragma once
// Numbers typed by the user (options, text fields, stored settings).

#include <juce_core/juce_core.h>

namespace cli
{
// What juce::String::getDoubleValue reads from the text, without its one
// undefined case: it gathers the exponent in an int, so an exponent above
// 2147483647 (or pushed above it by the digits it drops beyond the 18th before
// the point) overflows. Such a number reads as what it means: +/-infinity when
// it is non-zero with a positive exponent, else +/-0, signed as the number.
// Every other text reads exactly as getDoubleValue reads it (leading
// whitespace skipped, anything after the number ignored, 0 when there is none).
double readDouble (const juce::String& text);
} // namespace cli
