#pragma once
// The batch report (--report <file>): one record per input of a cabinet,
// harmonics or blend run, with the file written and its quality figures, as
// JSON (.json) or CSV (.csv). Field names and units are listed in the README.
// Written through the engine's write path: whole at its name or not at all.

#include "cli/Args.h"
#include "dsp/Blend.h"
#include "dsp/Deconvolve.h"
#include "dsp/Harmonics.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli
{
// One field: a text, a number (absent or non-finite numbers are written as null
// in JSON and left empty in CSV) or a list of texts.
struct ReportValue
{
    enum Kind { Text, Number, List } kind = Text;
    std::string text;
    std::optional<double> number;
    std::vector<std::string> list;
};
using ReportRecord = std::vector<std::pair<std::string, ReportValue>>;

// The records of the three jobs; `error` is the failure's message (status "failed").
ReportRecord cabinetRecord (const std::string& input, const dsp::DeconvolveResult* result, const std::string& error);
ReportRecord harmonicsRecord (const std::string& input, const dsp::HarmonicMeasuredResult* result, const std::string& error);
ReportRecord blendRecord (const std::string& input, const dsp::BlendResult* result, const std::string& error);
// An input the run never reached (stopped by a signal): status "not processed".
ReportRecord notProcessedRecord (const std::string& input);

// Whether the name ends in .json or .csv (any case).
bool reportFormatKnown (const std::string& path);

// {"command": ..., "records": [ {...}, ... ]} with two-space indents.
std::string reportJson (const std::string& command, const std::vector<ReportRecord>& records);
// A header of every field name (in order of first appearance), then one line per
// record; lists joined by "; "; quoted as RFC 4180 asks.
std::string reportCsv (const std::vector<ReportRecord>& records);

// The --report file of a run ("" when not asked for). False, with a line on standard
// error, when its name ends in neither .json nor .csv: the run should not start.
bool reportPathOf (const Args& args, std::string& path);

// Writes the report when --report was given. False (and a line on standard error)
// when it could not be written.
bool writeReportIfAsked (const std::string& path, const std::string& command, const std::vector<ReportRecord>& records);
} // namespace cli
