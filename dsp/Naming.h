#pragma once
// Output file names. Pure functions: nothing here touches the file system,
// adds a folder, or avoids names that already exist.

#include <optional>
#include <string>
#include <utility>

namespace dsp {

// Expands a name pattern. Placeholders (case-sensitive): {name}, {sweep},
// {date} (local date, YYYY-MM-DD), {sr} (sample rate truncated to an integer)
// and the running number {n}, {n:Wd} (width W, space fill) or {n:0Wd} (zero
// fill; W above 255 counts as 255). A pattern without {name} gets "{name} - " in front after losing its
// leading spaces, '-' and '_'. Only the pattern's own placeholders are expanded: the names put in are
// taken as they are. The pattern carries the extension; ".wav" is appended when the result does not
// end in ".wav" in any letter case.
std::string makeOutputName(const std::string& name, const std::string& pattern, int index,
                           const std::string& sweep, double sampleRate);

// Proposes "<A> and <B>_Blend.wav" from the two IR paths; two names of the
// "Brakkel_<x>_<y>_..." scheme with the same prefix keep that prefix once and
// lose a trailing "_Cone Edge" or "_Cone".
std::string suggestBlendName(const std::string& primaryPath, const std::string& secondaryPath);

// "Brakkel_<x>_<y>_<rest>" -> ("Brakkel_<x>_<y>_", "<rest>"); empty otherwise.
std::optional<std::pair<std::string, std::string>> parseBrakkelCabPrefix(const std::string& stem);

// Removes one trailing "_Cone Edge" or else "_Cone".
std::string stripPositionSuffix(const std::string& s);

} // namespace dsp
