#pragma once
// Exporting a job's IR as a pack: the same IR at further sample rates, as a
// minimum-phase version, at a fixed length, and at a level set by its peak or
// by its loudness. Resampling is libsoxr's very-high-quality converter;
// loudness is libebur128's integrated loudness (ITU-R BS.1770) of a fixed
// reference signal played through the IR.
//
// Units: rates in Hz, lengths in samples, levels in dBFS / dB / LUFS.
// Free functions, no shared state; failures are std::runtime_error with a
// message meant for the user.

#include "dsp/OutputFile.h"
#include "dsp/Provenance.h"

#include <functional>
#include <string>
#include <vector>

namespace dsp
{
enum class ExportPhase { Original, Minimum, Both };
enum class ExportLevel { Peak, Loudness };

struct ExportSettings
{
    std::vector<double> rates;   // written besides the job's own rate, in this order
    ExportPhase phase = ExportPhase::Original;
    int length = 0;              // every file exactly this long; 0 = as made
    ExportLevel level = ExportLevel::Peak;
    double loudnessLufs = -20.0; // loudness mode: of the reference signal through each IR
};

// One file of a job's export.
struct ExportTarget
{
    std::string path;
    double rate = 0.0;
    bool minimumPhase = false;
};

// The files a job writes, in writing order: its own rate first, then the listed
// rates (a rate listed twice, or the job's own, once); at each rate the original,
// then the minimum-phase version. pathAtRate gives the job's usual path at a rate;
// when several rates are written and the name does not already hold the rate
// (rateInName false), " <rate>" goes before the extension; when both phases are
// written the minimum-phase file gets " (min phase)" there:
// "Cab1 - IR.wav" -> "Cab1 - IR 96000.wav", "Cab1 - IR 96000 (min phase).wav".
std::vector<ExportTarget> exportTargets (const ExportSettings& settings, double sourceRate,
                                         const std::function<std::string (double)>& pathAtRate, bool rateInName);

// The IR at another rate (libsoxr, very high quality), scaled by fromRate/toRate so
// that its frequency response is the original's, floor-rounded to length
// round(size * toRate / fromRate) and moved so that its largest sample lands on the
// original's peak index scaled to the new rate. Equal rates return ir unchanged.
std::vector<double> resampleIr (const std::vector<double>& ir, double fromRate, double toRate);

// The minimum-phase IR with the same magnitude response (homomorphic), as long as ir.
std::vector<double> minimumPhaseIr (const std::vector<double>& ir);

// Exactly n samples: longer IRs are cut with a raised-cosine fade-out over the last
// min(2 ms, n/4) samples, shorter ones padded with zeros. n <= 0 leaves ir as it is.
std::vector<double> fitLength (std::vector<double> ir, int n, double rate);

// Integrated loudness (LUFS) of the reference signal played through ir: 5 s of pink
// noise from a fixed seed, -20 dBFS RMS, made at the IR's rate. -inf for a silent IR.
double referenceLoudnessLufs (const std::vector<double>& ir, double rate);

// A file ready to be written: samples at their final level and the provenance that goes with them.
struct ExportFile
{
    ExportTarget target;
    std::vector<double> samples;
    ProvenanceFields provenance;
};

// Every target's samples made from the job's IR (at sourceRate, already levelled).
// Peak mode: files that differ from the job's IR (another rate, minimum phase, cut)
// are levelled to peak levelDb; the job's own IR stays as it is. Loudness mode: every
// file is scaled so that referenceLoudnessLufs reaches the target (see levelForLoudness
// for the batch's peak limit). Each file's provenance is `base` with what the export
// did added as key/value pairs.
std::vector<ExportFile> renderExport (const std::vector<double>& ir, double sourceRate, const ExportSettings& settings,
                                      const std::vector<ExportTarget>& targets, double levelDb,
                                      const ProvenanceFields& base);

// Loudness mode over a whole batch: when any file peaks above peakLimitDb, every file
// is lowered by the same amount so that the loudest peak sits on the limit. Returns
// that amount in dB (0 when none was needed) and records it in each file's provenance.
double levelForLoudness (const std::vector<std::vector<ExportFile>*>& jobs, double peakLimitDb);

// Stages every file (checked to be writable and not silent at bitDepth) and commits
// them together. `what` names the job's input in the messages.
void writeExport (const std::vector<ExportFile>& files, const std::string& bitDepth, const std::string& what);

// Checks and stages every file in output without committing, for a job whose
// other files go into the same set.
void stageExport (OutputSet& output, const std::vector<ExportFile>& files, const std::string& bitDepth,
                  const std::string& what);

// One file of a job that writes several (harmonic kernels, a blend) made into a
// pack at path's place: every target, each changed file levelled to the peak
// the job's own file has, so that a set keeps its levels relative to each other
// (peak mode; settings' level is not read). refuse is called with each path
// before anything is made. Returns the files; stage them with stageExport.
std::vector<ExportFile> renderPackKeepingPeak (const std::vector<double>& samples, double rate,
                                               const ExportSettings& settings, const std::string& path,
                                               const ProvenanceFields& base,
                                               const std::function<void (const std::string&)>& refuse);
} // namespace dsp
