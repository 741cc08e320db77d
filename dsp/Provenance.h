#pragma once
// The provenance record appended to every WAV file the engines write.
//
// provenanceChunk builds one RIFF "LIST"/"INFO" chunk; the jobs hand it to
// the write path (dsp/OutputFile.h) with the WAV bytes, which sets the RIFF
// size at byte offset 4 to cover both. writeProvenanceChunk appends such a
// chunk to an existing WAV file, replacing the file whole the same way. Sub-chunks, in order:
// ICMT (the "Tessivo: key=value ..." comment), ISFT ("Tessivo v3.2"), ICRD
// (local date, YYYY-MM-DD), ISWP (the sweep type) and, only when the
// extraction margin is present, IMRG (the margin in samples). Each sub-chunk
// size counts the text, its NUL and, when that is odd, one more NUL, so every
// size is even and no pad byte follows.
//
// The file's existing contents are not inspected: calling it twice appends two
// chunks. No shared state; different files may be written concurrently.

#include <string>
#include <utility>
#include <vector>

namespace dsp {

struct ProvenanceFields
{
    std::string sweepType;     // "ess", "linear" or a job's own tag
    std::string sweepFile;     // absolute path
    std::string responseFile;  // absolute path of the response (or main input)

    bool hasExtractionMarginSmp = false;
    int extractionMarginSmp = 0;  // samples before the peak

    bool hasReconvErrorDb = false;
    double reconvErrorDb = 0.0;  // dB

    bool hasSweepRangeHz = false;
    std::pair<double, double> sweepRangeHz{0.0, 0.0};  // (low, high), Hz

    bool hasIrLengthSmp = false;
    int irLengthSmp = 0;  // samples

    bool hasFadeInSmp = false;
    int fadeInSmp = 0;  // samples

    bool hasFadeOutMs = false;
    double fadeOutMs = 0.0;  // milliseconds

    bool hasNormLevelDb = false;
    double normLevelDb = 0.0;  // dBFS

    std::vector<std::pair<std::string, std::string>> extra;  // written in list order
};

// The chunk's bytes: "LIST", its size, "INFO" and the sub-chunks above.
std::vector<unsigned char> provenanceChunk(const ProvenanceFields& fields);

// Throws "Cannot open WAV file to append provenance: <path>" when the file
// cannot be read (absent, a folder), and "Cannot write provenance chunk to WAV
// file: <path>" when it is no regular file or the extended file cannot be
// written; in every failure the file is left as it was.
void writeProvenanceChunk(const std::string& path, const ProvenanceFields& fields);

// Today's local date as YYYY-MM-DD: the ICRD item and the {date} name placeholder.
std::string localDate();

// x in fixed notation with exactly n decimals (as printf "%.nf");
// "nan", "inf", "-inf" for non-finite values.
std::string fixedDecimals(double x, int n);

// The shortest "%g"-style text that reads back as x, with ".0" appended when
// it has neither a point nor an exponent: 4.0 -> "4.0", 10.0 -> "1e+01".
std::string pyFloatRepr(double x);

} // namespace dsp
