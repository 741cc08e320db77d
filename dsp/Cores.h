#pragma once
// Deconvolution cores: a sweep and its recorded response (mono, same sample rate)
// become a cabinet IR of the requested length, low-passed at 22 kHz, with fades.
// The exponential-sweep core convolves with the sweep's inverse filter; the linear
// core divides spectra with a frequency-weighted regularisation. Both choose the
// number of samples kept before the IR's peak (the extraction margin) by rebuilding
// the response from candidate IRs and keeping the one that matches the recording best.
//
// Conventions: lengths and indices in samples, fade-out in ms, levels in dBFS.
// Progress lines go to the callback on the caller's thread; an empty callback
// suppresses the lines, never the work. The IR is faded but not level-normalised.
// The margin search evaluates candidates on all cores; the extractor it is given is
// only ever called on the caller's thread. The exponential-sweep core transforms the
// response on a thread of its own while the inverse filter is being built, and both
// cores make the search's sweep spectra on their second thread while they deconvolve.
#include "dsp/Qc.h"
#include "dsp/Sweep.h"

#include <functional>
#include <map>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace dsp {

struct CoreResult {
    std::vector<double> ir;
    int delaySamples = 0;                // response onset minus sweep onset
    int margin = 0;                      // samples kept in front of the main peak
    std::optional<double> sweepStartHz;  // inverse-filter envelope range (exponential core only)
    std::optional<double> sweepEndHz;
    // Samples the response holds after the sweep's end (latency taken into account);
    // negative when the recording stopped before the sweep was over.
    long long recordedTailSmp = 0;
    long long irStartTime = 0;   // time in the recording of the IR's first sample
    long long sweepActiveSmp = 0;  // the sweep's length from its onset to its last loud sample
    double peakProminenceDb = 0.0;  // the raw IR's peak over its RMS: low when no sweep was recorded
    double searchErrorDb = 0.0;  // the chosen candidate's re-convolution error
    bool searchAtEdge = false;   // the search ended near an edge of its range
    // Orders 2 and 3 as the raw deconvolution shows them (exponential core only).
    std::map<int, HarmonicLevel> harmonics;
};

// irLength 0 = automatic: from where the decay meets the noise floor, within what the
// recording holds after the sweep (4096 samples at least at 48 kHz, the same
// duration at other rates).
// The IR starts a short guard before its first arrival, whatever the latency of the
// recording: delaySamples is that arrival's time in the response minus the sweep's start.
CoreResult deconvolveEss(const std::vector<double>& sweep, const std::vector<double>& response,
                         double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                         const std::function<void(const std::string&)>& progress, double levelDb);
// makeEssInverse(sweep, sampleRate) started on a thread of its own (in the caller's thread,
// at get(), when none is to be had), so that it runs while the caller loads or makes the
// response. `sweep` must outlive the future.
std::future<EssInverse> makeEssInverseAhead(const std::vector<double>& sweep, double sampleRate);
// deconvolveEss with its inverse filter from makeEssInverseAhead(sweep, sampleRate), or
// one kept from an earlier job on the same sweep: the same lines and the same result.
CoreResult deconvolveEss(std::shared_future<EssInverse> inverse, const std::vector<double>& sweep,
                         const std::vector<double>& response, double sampleRate, int irLength,
                         int fadeInSmp, double fadeOutMs,
                         const std::function<void(const std::string&)>& progress, double levelDb);
CoreResult deconvolveLegacy(const std::vector<double>& sweep, const std::vector<double>& response,
                            double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                            const std::function<void(const std::string&)>& progress,
                            double levelDb);
CoreResult deconvolveEssCore(const std::vector<double>& sweep, const std::vector<double>& response,
                             double sampleRate, int irLength, int fadeInSmp, double fadeOutMs,
                             const std::function<void(const std::string&)>& progress,
                             double levelDb);
CoreResult deconvolveLegacyCore(const std::vector<double>& sweep,
                                const std::vector<double>& response, double sampleRate,
                                int irLength, int fadeInSmp, double fadeOutMs,
                                const std::function<void(const std::string&)>& progress,
                                double levelDb);

// Candidate IR for a margin; the search always asks for 4096-sample candidates.
using MarginExtractor = std::function<std::vector<double>(int)>;

// Searches margins lo..hi-1 (coarse step 4, then every sample around the best),
// widening once to 0..hi+1000 when the best lies within 8 samples of an edge.
// sweep and response are the peak-normalised full signals. Returns the margin.
int findBestMargin(const MarginExtractor& extract, double sampleRate,
                   const std::vector<double>& sweep, const std::vector<double>& response,
                   int fadeInSmp, double fadeOutMs, double levelDb, int lo, int hi,
                   const std::function<void(const std::string&)>& progress, bool widened);

// The same search with its reported error. Fast evaluates candidates by block
// convolution on all cores; Plain rebuilds each one with two full-length transforms
// on the caller's thread (the reference the fast form is checked against).
enum class MarginEvaluation { Fast, Plain };
struct MarginSearchResult {
    int margin = 0;
    double errorDb = 0.0;  // +infinity when nothing was evaluated
    bool atEdge = false;   // still within two steps of an edge after widening
};
MarginSearchResult searchMargin(const MarginExtractor& extract, double sampleRate,
                                const std::vector<double>& sweep,
                                const std::vector<double>& response, int fadeInSmp,
                                double fadeOutMs, double levelDb, int lo, int hi,
                                const std::function<void(const std::string&)>& progress,
                                bool widened, MarginEvaluation evaluation);

}  // namespace dsp
