#pragma once
// The response chart every tool page shows after a run, and the same chart as
// a picture for --plot. It plots what was written: the files are read back from
// disk. Three charts: the magnitude response in dB on a log frequency axis (20 Hz
// to Nyquist, optionally smoothed), the IR in time (linear) and its envelope in
// dB. Several traces share a chart: a batch (one highlighted), the alignment
// reference, harmonic orders relative to the fundamental, or the blend and its
// two inputs. Spectra are computed when traces are set, and reduced to one value
// per pixel column when the size or the options change; paint only draws.
// Message thread only, except the free functions, which any thread may call.

#include <juce_gui_basics/juce_gui_basics.h>

#include "views/PlotMath.h"

#include <optional>
#include <vector>

namespace view
{
struct Trace
{
    juce::String name;
    std::vector<double> samples;
    double sampleRate = 0.0;
    std::vector<double> power; // power spectrum, bins binHz apart
    double binHz = 0.0;
    bool isReference = false;  // drawn apart from the results (and never highlighted)
};

Trace makeTrace (const juce::String& name, std::vector<double> samples, double sampleRate, bool isReference = false);

// The file as written, read back; nothing (and the reason in error) when it cannot be read.
std::optional<Trace> loadTrace (const juce::String& path, const juce::String& name, bool isReference,
                                juce::String* error = nullptr);

enum class Chart
{
    Magnitude,
    Impulse,
    ImpulseDb
};

struct ChartOptions
{
    Chart chart = Chart::Magnitude;
    double smoothing = 6.0;         // 1/N octave; 0 = none
    int highlighted = 0;            // index into the traces
    bool relativeToFirst = false;   // magnitudes in dB re the first trace's maximum
    bool distinctColours = false;   // every trace its own colour (orders, blend) instead of one highlight
    juce::String title;
};

// Everything the drawing needs for one plot width.
struct Curves
{
    std::vector<std::vector<double>> values;         // Magnitude, ImpulseDb: one value per column
    std::vector<std::vector<plot::MinMax>> ranges;   // Impulse: min and max per column
    double xLo = 0.0, xHi = 1.0;                     // Hz (log) or ms
    double yLo = 0.0, yHi = 1.0;
    int columns = 0;
};

Curves computeCurves (const std::vector<Trace>& traces, const ChartOptions& options, int columns);

// Chart, grid, labelled axes and legend inside area.
void drawChart (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<Trace>& traces, const ChartOptions& options,
                const Curves& curves);

// The chart alone, drawn into an image (no display needed).
juce::Image renderChart (const std::vector<Trace>& traces, const ChartOptions& options, int width, int height);

// The chart as PNG file bytes.
juce::MemoryBlock chartPng (const std::vector<Trace>& traces, const ChartOptions& options, int width, int height);

// A sheet of two charts, as --plot writes it: the magnitude response on the upper
// three fifths, the IR envelope in dB below, as PNG file bytes.
juce::MemoryBlock sheetPng (const std::vector<Trace>& traces, const ChartOptions& options, int width, int height);

class ResponseView : public juce::Component
{
public:
    ResponseView();

    // Replaces what is shown; the highlight goes to `highlighted`.
    void setTraces (std::vector<Trace> traces, int highlighted = 0);
    // Reads the files back (results first, then an optional reference) and shows them.
    // Files that cannot be read are left out. Returns how many were shown.
    int showFiles (const std::vector<std::pair<juce::String, juce::String>>& pathsAndNames,
                   const juce::String& referencePath = {});
    void setRelativeToFirst (bool relative);
    void setDistinctColours (bool distinct);
    void highlight (int index);

    const std::vector<Trace>& getTraces() const { return traces; }
    const ChartOptions& getOptions() const { return options; }
    juce::Rectangle<int> getPlotArea() const { return plotArea; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void refreshCurves();
    void refreshTraceBox();

    std::vector<Trace> traces;
    ChartOptions options;
    Curves curves;
    juce::Rectangle<int> chartArea, plotArea;
    juce::ComboBox chartBox, smoothingBox, traceBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResponseView)
};
} // namespace view
