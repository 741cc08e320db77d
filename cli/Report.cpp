/*
 * Batch reports are ordered name/value records. start supplies input, status, error and output in
 * that order, and addQc appends the quality fields, each set to null when its figure is absent.
 * Each job's builder adds its own fields after these. reportJson and reportCsv serialize the
 * records in field order. reportPathOf checks the file name before a run starts, and
 * writeReportIfAsked picks the format from the extension when writing.
 */
#include "cli/Report.h"

#include "dsp/OutputFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace cli
{
namespace
{
ReportValue text (const std::string& t)
{
    ReportValue v;
    v.text = t;
    return v;
}

ReportValue number (std::optional<double> n)
{
    ReportValue v;
    v.kind = ReportValue::Number;
    // NaN and infinities are dropped here, so they come out as null or an empty cell like a
    // missing figure.
    if (n && std::isfinite (*n))
        v.number = n;
    return v;
}

ReportValue list (std::vector<std::string> items)
{
    ReportValue v;
    v.kind = ReportValue::List;
    v.list = std::move (items);
    return v;
}

std::string numberText (double n)
{
    char buffer[32];
    // Ten significant digits: 0.1234567890123 prints as "0.123456789", and 1e20 as "1e+20".
    std::snprintf (buffer, sizeof buffer, "%.10g", n);
    return buffer;
}

std::string jsonString (const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s)
    {
        if (c == '"' || c == '\\')
            out += '\\', out += (char) c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20)
        {
            char buffer[8];
            std::snprintf (buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        }
        else
            out += (char) c;
    }
    return out + "\"";
}

std::string csvField (const std::string& s)
{
    // Quoted only when needed: a"b,c becomes "a""b,c", while plain text is left as it is.
    if (s.find_first_of (",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return out + "\"";
}

std::string joined (const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "; " : "") + items[i];
    return out;
}

// Only s is lowered, so tail must be given in lower case; "X.JSON" matches ".json".
bool endsWithNoCase (const std::string& s, const std::string& tail)
{
    if (s.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower ((unsigned char) s[s.size() - tail.size() + i]) != tail[i])
            return false;
    return true;
}

// notProcessedRecord depends on status sitting at index 1 of this order.
ReportRecord start (const std::string& input, const std::string& output, const std::string& error)
{
    return { { "input", text (input) },
             { "status", text (error.empty() ? "ok" : "failed") },
             { "error", text (error) },
             { "output", text (output) } };
}

void addQc (ReportRecord& r, const dsp::QcReport* qc, double rate)
{
    auto has = [qc] (auto get) { return qc ? std::optional<double> (get (*qc)) : std::nullopt; };
    // No QC means no sample rate either, so the rate of 0.0 passed for a missing result is never
    // written.
    r.push_back ({ "sample_rate_hz", number (qc ? std::optional<double> (rate) : std::nullopt) });
    r.push_back ({ "ir_length_smp", number (has ([] (const dsp::QcReport& q) { return (double) q.irLength; })) });
    // Peak and clipping figures need a capture; without one they are null even when the rest of
    // the QC exists.
    const bool capture = qc && qc->hasCapture;
    r.push_back ({ "response_peak_dbfs", number (capture ? std::optional<double> (qc->responsePeakDbfs) : std::nullopt) });
    r.push_back ({ "clipped_samples", number (capture ? std::optional<double> ((double) qc->clippedSamples) : std::nullopt) });
    r.push_back ({ "noise_floor_dbfs", number (has ([] (const dsp::QcReport& q) { return q.noiseFloorDbfs; })) });
    r.push_back ({ "peak_to_noise_db", number (has ([] (const dsp::QcReport& q) { return q.peakToNoiseDb; })) });
    // Only the 2nd and 3rd harmonics are reported; an order missing from the map is null.
    for (int order : { 2, 3 })
    {
        std::optional<double> level;
        if (qc && qc->harmonicsDb.count (order))
            level = qc->harmonicsDb.at (order);
        r.push_back ({ "h" + std::to_string (order) + "_db", number (level) });
    }
    r.push_back ({ "reconv_error_db", number (qc ? qc->reconvErrorDb : std::nullopt) });
    r.push_back ({ "alignment_error_db", number (qc ? qc->alignmentErrorDb : std::nullopt) });
    r.push_back ({ "latency_smp", number (has ([] (const dsp::QcReport& q) { return (double) q.latencySamples; })) });
    r.push_back ({ "sweep_kind", text (qc ? qc->sweepKind : std::string()) });
    r.push_back ({ "sweep_start_hz", number (qc ? qc->sweepStartHz : std::nullopt) });
    r.push_back ({ "sweep_end_hz", number (qc ? qc->sweepEndHz : std::nullopt) });
    r.push_back ({ "qc_checks", list (qc ? qc->warnings : std::vector<std::string>()) });
}
} // namespace

ReportRecord cabinetRecord (const std::string& input, const dsp::DeconvolveResult* result, const std::string& error)
{
    auto r = start (input, result ? result->outputPath : std::string(), error);
    addQc (r, result ? &result->qc : nullptr, result ? result->sampleRate : 0.0);
    r.push_back ({ "warnings", list (result ? result->warnings : std::vector<std::string>()) });
    return r;
}

ReportRecord blendRecord (const std::string& input, const dsp::BlendResult* result, const std::string& error)
{
    auto r = start (input, result ? result->outputPath : std::string(), error);
    addQc (r, result ? &result->qc : nullptr, result ? result->sampleRate : 0.0);
    r.push_back ({ "blend_gain", number (result ? std::optional<double> (result->gain) : std::nullopt) });
    r.push_back ({ "blend_null_db", number (result ? std::optional<double> (result->nullDb) : std::nullopt) });
    r.push_back ({ "warnings", list (result ? result->warnings : std::vector<std::string>()) });
    return r;
}

ReportRecord harmonicsRecord (const std::string& input, const dsp::HarmonicMeasuredResult* result, const std::string& error)
{
    std::vector<std::string> outputs;
    if (result)
        for (const auto& [kernel, path] : result->outputs)
            outputs.push_back (path);
    // Several kernels yield several files, so the output field joins their paths with "; ".
    auto r = start (input, joined (outputs), error);
    r.push_back ({ "sample_rate_hz", number (result ? std::optional<double> (result->sampleRate) : std::nullopt) });
    // The number of h<order> fields depends on the orders measured, so harmonics records can
    // differ in their field lists.
    if (result)
        for (const auto& [order, level] : result->orderLevels)
        {
            r.push_back ({ "h" + std::to_string (order) + "_db", number (level.relativeDb) });
            r.push_back ({ "h" + std::to_string (order) + "_above_noise_db", number (level.aboveNoiseDb) });
        }
    r.push_back ({ "qc_checks", list (result ? result->qcWarnings : std::vector<std::string>()) });
    return r;
}

ReportRecord notProcessedRecord (const std::string& input)
{
    auto r = start (input, {}, {});
    // Status is changed after start, which would otherwise say "ok" because the error is empty.
    r[1].second.text = "not processed";
    return r;
}

bool reportFormatKnown (const std::string& path)
{
    return endsWithNoCase (path, ".json") || endsWithNoCase (path, ".csv");
}

std::string reportJson (const std::string& command, const std::vector<ReportRecord>& records)
{
    std::string out = "{\n  \"command\": " + jsonString (command) + ",\n  \"records\": [";
    for (size_t i = 0; i < records.size(); ++i)
    {
        out += i ? ",\n    {" : "\n    {";
        for (size_t f = 0; f < records[i].size(); ++f)
        {
            const auto& [name, value] = records[i][f];
            out += (f ? ",\n      " : "\n      ") + jsonString (name) + ": ";
            if (value.kind == ReportValue::Text)
                out += jsonString (value.text);
            else if (value.kind == ReportValue::Number)
                out += value.number ? numberText (*value.number) : "null";
            else
            {
                out += "[";
                for (size_t k = 0; k < value.list.size(); ++k)
                    out += (k ? ", " : "") + jsonString (value.list[k]);
                out += "]";
            }
        }
        out += "\n    }";
    }
    // With no records, the output closes as "records": [] on the same line.
    return out + (records.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

std::string reportCsv (const std::vector<ReportRecord>& records)
{
    // The header is the union of every record's field names in order of first appearance; a record
    // without a field gets an empty cell.
    std::vector<std::string> names;
    for (const auto& record : records)
        for (const auto& [name, value] : record)
            if (std::find (names.begin(), names.end(), name) == names.end())
                names.push_back (name);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + csvField (names[i]);
    out += "\r\n";
    for (const auto& record : records)
    {
        for (size_t i = 0; i < names.size(); ++i)
        {
            std::string cell;
            // If a name occurs twice in one record, the last value is the one written.
            for (const auto& [name, value] : record)
                if (name == names[i])
                    cell = value.kind == ReportValue::Text ? value.text
                         : value.kind == ReportValue::List ? joined (value.list)
                         : value.number                   ? numberText (*value.number)
                                                          : std::string();
            out += (i ? "," : "") + csvField (cell);
        }
        out += "\r\n";
    }
    return out;
}

bool reportPathOf (const Args& args, std::string& path)
{
    // The path is read before the check, so it is "" exactly when --report is absent.
    path = args.get ("--report", "").toStdString();
    if (! args.has ("--report") || reportFormatKnown (path))
        return true;
    std::cerr << "error: --report needs a file name ending in .json or .csv: " << path << "\n";
    std::cerr.flush();
    return false;
}

bool writeReportIfAsked (const std::string& path, const std::string& command, const std::vector<ReportRecord>& records)
{
    if (path.empty())
        return true;
    try
    {
        // Anything not ending in .csv is written as JSON; the command name appears only in JSON.
        dsp::writeTextFile (path, endsWithNoCase (path, ".csv") ? reportCsv (records) : reportJson (command, records));
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "error: report not written: " << e.what() << "\n";
        std::cerr.flush();
        return false;
    }
}
} // namespace cli
