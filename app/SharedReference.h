#pragma once
// The one alignment reference IR of the window, owned by the main component
// and shared by reference with the reference bar (the only writer) and the
// tool pages that align their outputs. Message thread only.

#include <juce_core/juce_core.h>

#include <optional>

struct SharedReference
{
    // Absolute path of the reference IR, trimmed; empty means no alignment.
    juce::String path;

    // Index of the reference's largest magnitude (first one on ties; 0 for a
    // file without samples). Nothing when the path is empty, or when the file
    // cannot be read, in which case *error (if given) receives the reader's
    // message. Reads the file again on every call.
    std::optional<int> getPeak (juce::String* error) const;
};
