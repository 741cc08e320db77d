/*
 * Turns response files into traces and draws them as a log-frequency magnitude chart, a linear
 * impulse chart or a dB envelope chart. makeTrace computes each trace's power spectrum once.
 * computeCurves reduces every trace to one value, or one min/max pair, per plot column and picks
 * the axis ranges. drawChart paints the grid, traces and legend from those Curves. ResponseView
 * keeps traces, options and cached curves together: changes to traces, chart kind, smoothing,
 * relative mode or size recompute the curves before repainting, while highlight and colour changes
 * only repaint. renderChart, chartPng and sheetPng draw the same charts into offscreen images.
 */
#include "views/ResponseView.h"

#include "app/LookAndFeel.h"
#include "dsp/Wav.h"

#include <algorithm>
#include <cmath>

namespace view
{
namespace
{
constexpr double lowestHz = 20.0;
constexpr int spectrumPoints = 16384; // 2.9 Hz bins at 48 kHz: enough for 1/12 octave at 20 Hz

// With distinctColours on, trace i takes entry i modulo six, so a seventh trace reuses the first
// colour.
const juce::Colour distinct[] = { Palette::accent, Palette::good, juce::Colour (0xFFFFC266), Palette::bad,
                                  juce::Colour (0xFFC38BFF), juce::Colour (0xFF66D9E8) };

// The margins hold the y labels (left), the x labels and axis name (bottom) and the title (top).
// Curves are computed for this rectangle's width, so there is one column per plot pixel.
juce::Rectangle<int> plotRectIn (juce::Rectangle<int> area)
{
    return area.withTrimmedLeft (46).withTrimmedBottom (34).withTrimmedTop (22).withTrimmedRight (12);
}

juce::Colour colourOf (const std::vector<Trace>& traces, const ChartOptions& o, size_t i)
{
    // A reference trace keeps the body-text colour whatever the colour options are.
    if (traces[i].isReference)
        return Palette::textBody.withAlpha (0.8f);
    if (o.distinctColours)
        return distinct[i % std::size (distinct)];
    return (int) i == o.highlighted ? Palette::accent : Palette::textDim;
}

juce::String frequencyLabel (double f)
{
    // 500 gives "500", 1000 gives "1k", 2500 gives "2.5k" and 20000 gives "20k".
    return f >= 1000.0 ? juce::String (f / 1000.0, f >= 10000.0 || std::fmod (f, 1000.0) == 0.0 ? 0 : 1) + "k"
                       : juce::String ((int) std::lround (f));
}

juce::String tickLabel (double v)
{
    // Whole values print without decimals; any other value prints with two decimal places.
    return std::abs (v - std::round (v)) < 1e-6 ? juce::String ((int) std::lround (v)) : juce::String (v, 2);
}
} // namespace

Trace makeTrace (const juce::String& name, std::vector<double> samples, double sampleRate, bool isReference)
{
    Trace t;
    t.name = name;
    t.samples = std::move (samples);
    t.sampleRate = sampleRate;
    t.isReference = isReference;
    // The spectrum is computed here, once per trace, on at least spectrumPoints points, so
    // changing chart or smoothing never reruns the FFT.
    t.power = plot::powerSpectrum (t.samples, sampleRate, spectrumPoints, t.binHz);
    return t;
}

std::optional<Trace> loadTrace (const juce::String& path, const juce::String& name, bool isReference, juce::String* error)
{
    try
    {
        auto wav = dsp::loadWav (path.toStdString());
        // The negated comparison also rejects a NaN rate. An empty file becomes an error here,
        // before any spectrum is taken.
        if (! (wav.sampleRate > 0.0) || wav.samples.empty())
            throw std::runtime_error ("no samples in " + path.toStdString());
        // loadWav scales to peak 1: back to the level that was written.
        for (auto& v : wav.samples)
            v *= wav.sourcePeak;
        return makeTrace (name, std::move (wav.samples), wav.sampleRate, isReference);
    }
    catch (const std::exception& e)
    {
        // Any failure becomes nullopt. The message is stored only when the caller passed somewhere
        // to put it.
        if (error != nullptr)
            *error = juce::String::fromUTF8 (e.what());
        return std::nullopt;
    }
}

Curves computeCurves (const std::vector<Trace>& traces, const ChartOptions& o, int columns)
{
    Curves c;
    c.columns = std::max (columns, 1);
    if (traces.empty())
        return c;
    double top = -300.0;
    if (o.chart == Chart::Magnitude)
    {
        c.xLo = lowestHz;
        // The axis runs from 20 Hz to half the highest sample rate among the traces, and is never
        // narrower than one octave.
        c.xHi = lowestHz * 2.0;
        for (const auto& t : traces)
            c.xHi = std::max (c.xHi, 0.5 * t.sampleRate);
        for (const auto& t : traces)
            c.values.push_back (plot::logFrequencyColumns (plot::powerToDb (plot::smoothPower (t.power, t.binHz, o.smoothing)),
                                                           t.binHz, c.xLo, c.xHi, c.columns));
        if (o.relativeToFirst)
        {
            // Every curve is shifted by the first trace's highest column, so that trace peaks at 0
            // dB and the others keep their level relative to it.
            const double ref = *std::max_element (c.values[0].begin(), c.values[0].end());
            for (auto& v : c.values)
                for (auto& x : v)
                    x -= ref;
        }
        // Reference traces do not set the top of the range, so a reference louder than the results
        // is drawn at the top edge.
        for (size_t i = 0; i < traces.size(); ++i)
            if (! traces[i].isReference)
                top = std::max (top, *std::max_element (c.values[i].begin(), c.values[i].end()));
        // The top is rounded up to a multiple of 5 dB plus 5 dB of headroom, over a 70 dB window.
        // For example, a peak of -3.2 dB gives yHi 5 and yLo -65.
        c.yHi = std::ceil (top / 5.0) * 5.0 + 5.0;
        c.yLo = c.yHi - 70.0;
        return c;
    }
    // Time charts decimate every trace over the longest trace's length, so columns line up in
    // time. The millisecond axis uses the first trace's rate: 24000 samples at 48 kHz give 500 ms.
    long long length = 1;
    double rate = traces[0].sampleRate;
    for (const auto& t : traces)
        length = std::max (length, (long long) t.samples.size());
    c.xLo = 0.0;
    c.xHi = 1000.0 * (double) length / rate;
    // Starting at 1e-12 keeps log10 finite when every trace is silent.
    double peak = 1e-12;
    for (const auto& t : traces)
    {
        c.ranges.push_back (plot::decimateMinMax (t.samples, length, c.columns));
        std::vector<double> env;
        for (const auto& m : c.ranges.back())
        {
            // Each column's envelope is the larger magnitude of its min and max, in dB. ImpulseDb
            // draws these values, while Impulse draws the min/max ranges.
            const double a = std::max (std::abs (m.min), std::abs (m.max));
            peak = std::max (peak, a);
            env.push_back (a > 1e-15 ? 20.0 * std::log10 (a) : -300.0);
        }
        c.values.push_back (std::move (env));
    }
    if (o.chart == Chart::Impulse)
    {
        // The amplitude range is the peak rounded up to the next tenth of a decade, made symmetric
        // about zero. A peak of 0.5 gives 10^-0.3, about 0.501.
        c.yHi = std::pow (10.0, std::ceil (std::log10 (peak) * 10.0) / 10.0);
        c.yLo = -c.yHi;
    }
    else
    {
        // The dB top is the peak rounded up to 10 dB, over a 100 dB window: a peak of 0.5 (-6 dB)
        // gives 0 down to -100.
        c.yHi = std::ceil (20.0 * std::log10 (peak) / 10.0) * 10.0;
        c.yLo = c.yHi - 100.0;
    }
    return c;
}

void drawChart (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<Trace>& traces, const ChartOptions& o,
                const Curves& c)
{
    g.setColour (Palette::card);
    g.fillRect (area);
    const auto plotArea = plotRectIn (area);
    const auto p = plotArea.toFloat();
    g.setColour (Palette::field);
    g.fillRect (p);

    const bool logX = o.chart == Chart::Magnitude;
    // xOf maps axis values to pixels: logarithmic for the magnitude chart, linear in milliseconds
    // otherwise.
    auto xOf = [&] (double x) {
        return p.getX() + (float) (logX ? plot::frequencyToX (x, c.xLo, c.xHi, p.getWidth())
                                       : (x - c.xLo) / (c.xHi - c.xLo) * p.getWidth());
    };
    auto yOf = [&] (double y) {
        // The clamp pins out-of-range values, such as the -300 dB floor, to the plot's edge.
        const double t = std::clamp ((y - c.yLo) / (c.yHi - c.yLo), 0.0, 1.0);
        return p.getBottom() - (float) t * p.getHeight();
    };

    // Grid and axes.
    g.setFont (juce::Font (11.0f));
    const auto xTicks = logX ? plot::frequencyTicks (c.xLo, c.xHi) : plot::linearTicks (c.xLo, c.xHi, 9);
    for (double t : xTicks)
    {
        const float x = xOf (t);
        g.setColour (Palette::textDim.withAlpha (0.35f));
        g.drawVerticalLine ((int) x, p.getY(), p.getBottom());
        g.setColour (Palette::textDim);
        g.drawText (logX ? frequencyLabel (t) : tickLabel (t), juce::Rectangle<float> (x - 24.0f, p.getBottom() + 2.0f, 48.0f, 14.0f),
                    juce::Justification::centred);
    }
    for (double t : plot::linearTicks (c.yLo, c.yHi, 8))
    {
        const float y = yOf (t);
        g.setColour (Palette::textDim.withAlpha (0.35f));
        g.drawHorizontalLine ((int) y, p.getX(), p.getRight());
        g.setColour (Palette::textDim);
        g.drawText (tickLabel (t), juce::Rectangle<float> ((float) area.getX(), y - 7.0f, 42.0f, 14.0f),
                    juce::Justification::centredRight);
    }
    g.setColour (Palette::textBody);
    const juce::String xName = logX ? "Frequency (Hz)" : "Time (ms)";
    const juce::String yName = o.chart == Chart::Impulse ? "Amplitude" : (o.relativeToFirst ? "dB re fundamental (levels as written)" : "dB");
    g.drawText (xName, juce::Rectangle<float> (p.getX(), p.getBottom() + 16.0f, p.getWidth(), 16.0f), juce::Justification::centred);
    g.drawText (yName, juce::Rectangle<float> ((float) area.getX() + 4.0f, (float) area.getY() + 4.0f, 200.0f, 16.0f),
                juce::Justification::centredLeft);
    g.drawText (o.title, juce::Rectangle<float> (p.getX() + 120.0f, (float) area.getY() + 4.0f, p.getWidth() - 240.0f, 16.0f),
                juce::Justification::centred);
    g.setColour (Palette::textDim);
    g.drawRect (p, 1.0f);

    // Traces: the others first, the highlighted one on top.
    std::vector<size_t> order;
    // Every trace except the highlighted one goes first. The highlighted one is appended last, and
    // only if it is in range, so it draws on top and no trace is drawn twice.
    for (size_t i = 0; i < traces.size(); ++i)
        if ((int) i != o.highlighted)
            order.push_back (i);
    if (o.highlighted >= 0 && o.highlighted < (int) traces.size())
        order.push_back ((size_t) o.highlighted);
    // Clipping to the plot keeps curves inside it. Restoring the state lets the legend draw
    // without that clip.
    g.saveState();
    g.reduceClipRegion (plotArea);
    for (size_t i : order)
    {
        const bool strong = (int) i == o.highlighted || o.distinctColours;
        g.setColour (colourOf (traces, o, i));
        // The impulse chart draws a vertical bar from each column's min to its max, at least 1 px
        // tall, so short peaks stay visible at any decimation.
        if (o.chart == Chart::Impulse && i < c.ranges.size())
        {
            const auto& r = c.ranges[i];
            for (size_t col = 0; col < r.size(); ++col)
            {
                const float y0 = yOf (r[col].max), y1 = yOf (r[col].min);
                g.fillRect (p.getX() + (float) col, y0, 1.0f, std::max (1.0f, y1 - y0));
            }
            continue;
        }
        if (i >= c.values.size())
            continue;
        juce::Path path;
        const auto& v = c.values[i];
        for (size_t col = 0; col < v.size(); ++col)
        {
            // Points sit at column centres, one per pixel, because the curves were computed for
            // this plot's width.
            const float x = p.getX() + (float) col + 0.5f, y = yOf (v[col]);
            col == 0 ? path.startNewSubPath (x, y) : path.lineTo (x, y);
        }
        g.strokePath (path, juce::PathStrokeType (strong ? 1.8f : 1.0f));
    }
    g.restoreState();

    // Legend, top right inside the plot.
    const int shown = std::min<int> ((int) traces.size(), 8);
    float width = 0.0f;
    for (int i = 0; i < shown; ++i)
        width = std::max (width, (float) g.getCurrentFont().getStringWidth (traces[(size_t) i].name));
    auto legend = juce::Rectangle<float> (p.getRight() - width - 34.0f, p.getY() + 6.0f, width + 28.0f, 15.0f * (float) shown + 6.0f);
    if (shown > 0 && legend.getX() > p.getX())
    {
        g.setColour (Palette::card.withAlpha (0.85f));
        g.fillRoundedRectangle (legend, 3.0f);
        for (int i = 0; i < shown; ++i)
        {
            const float y = legend.getY() + 3.0f + 15.0f * (float) i;
            g.setColour (colourOf (traces, o, (size_t) i));
            g.fillRect (legend.getX() + 5.0f, y + 6.0f, 12.0f, 2.5f);
            g.setColour ((int) i == o.highlighted ? Palette::brightText : Palette::textBody);
            g.drawText (traces[(size_t) i].name, juce::Rectangle<float> (legend.getX() + 22.0f, y, width + 4.0f, 15.0f),
                        juce::Justification::centredLeft, true);
        }
    }
}

juce::Image renderChart (const std::vector<Trace>& traces, const ChartOptions& options, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const juce::Rectangle<int> area (0, 0, width, height);
    // Columns come from the same plotRectIn that drawChart uses, so curves and plot widths match.
    drawChart (g, area, traces, options, computeCurves (traces, options, plotRectIn (area).getWidth()));
    return image;
}

juce::MemoryBlock chartPng (const std::vector<Trace>& traces, const ChartOptions& options, int width, int height)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream (renderChart (traces, options, width, height), out);
    return out.getMemoryBlock();
}

juce::MemoryBlock sheetPng (const std::vector<Trace>& traces, const ChartOptions& options, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        auto area = juce::Rectangle<int> (0, 0, width, height);
        // The top three fifths hold the magnitude chart, and the rest holds the untitled dB
        // envelope built from the same options. The Graphics scope closes before the image is
        // encoded.
        auto top = area.removeFromTop (height * 3 / 5);
        auto magnitude = options;
        magnitude.chart = Chart::Magnitude;
        drawChart (g, top, traces, magnitude, computeCurves (traces, magnitude, plotRectIn (top).getWidth()));
        auto envelope = options;
        envelope.chart = Chart::ImpulseDb;
        envelope.title = {};
        drawChart (g, area, traces, envelope, computeCurves (traces, envelope, plotRectIn (area).getWidth()));
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

ResponseView::ResponseView()
{
    setComponentID ("responseView");
    chartBox.setComponentID ("chartKind");
    smoothingBox.setComponentID ("smoothing");
    traceBox.setComponentID ("traceSelect");
    // Item IDs start at 1, so each onChange subtracts 1 to index its choices.
    chartBox.addItemList ({ "Magnitude", "IR", "IR envelope (dB)" }, 1);
    smoothingBox.addItemList ({ "No smoothing", "1/3 octave", "1/6 octave", "1/12 octave" }, 1);
    chartBox.setSelectedId (1, juce::dontSendNotification);
    smoothingBox.setSelectedId (3, juce::dontSendNotification);
    chartBox.onChange = [this] {
        // IDs 2 and 3 select the two time charts, and anything else selects magnitude. Smoothing
        // applies only to magnitude, so its box is disabled for the others.
        options.chart = chartBox.getSelectedId() == 2 ? Chart::Impulse : chartBox.getSelectedId() == 3 ? Chart::ImpulseDb : Chart::Magnitude;
        smoothingBox.setEnabled (options.chart == Chart::Magnitude);
        refreshCurves();
    };
    smoothingBox.onChange = [this] {
        const double fractions[] = { 0.0, 3.0, 6.0, 12.0 };
        // jlimit keeps the index within 0..3. With nothing selected (ID 0) it falls to 0, which
        // means no smoothing.
        options.smoothing = fractions[juce::jlimit (0, 3, smoothingBox.getSelectedId() - 1)];
        refreshCurves();
    };
    // An empty selection gives -1, which highlight ignores.
    traceBox.onChange = [this] { highlight (traceBox.getSelectedId() - 1); };
    traceBox.setTextWhenNothingSelected ("No results yet");
    for (auto* c : { &chartBox, &smoothingBox, &traceBox })
        addAndMakeVisible (c);
}

void ResponseView::setTraces (std::vector<Trace> newTraces, int highlighted)
{
    traces = std::move (newTraces);
    // The requested highlight is clamped into range, and becomes 0 when there are no traces.
    options.highlighted = traces.empty() ? 0 : juce::jlimit (0, (int) traces.size() - 1, highlighted);
    refreshTraceBox();
    refreshCurves();
}

int ResponseView::showFiles (const std::vector<std::pair<juce::String, juce::String>>& pathsAndNames,
                             const juce::String& referencePath)
{
    // Files that fail to load are dropped. The reference is appended last, flagged as a reference,
    // and only when at least one result loaded. The return value counts the results only, and the
    // current highlight is kept while it still indexes one of them.
    std::vector<Trace> loaded;
    for (const auto& [path, name] : pathsAndNames)
        if (auto t = loadTrace (path, name, false))
            loaded.push_back (std::move (*t));
    const int shown = (int) loaded.size();
    if (referencePath.isNotEmpty() && shown > 0)
        if (auto t = loadTrace (referencePath, "Reference: " + juce::File (referencePath).getFileNameWithoutExtension(), true))
            loaded.push_back (std::move (*t));
    setTraces (std::move (loaded), options.highlighted < shown ? options.highlighted : 0);
    return shown;
}

void ResponseView::setRelativeToFirst (bool relative)
{
    options.relativeToFirst = relative;
    refreshCurves();
}

void ResponseView::setDistinctColours (bool d)
{
    options.distinctColours = d;
    // Colours do not change the curves, so only a repaint is needed.
    repaint();
}

void ResponseView::highlight (int index)
{
    if (index < 0 || index >= (int) traces.size())
        return;
    options.highlighted = index;
    // dontSendNotification keeps the box from calling onChange, and so highlight, again.
    traceBox.setSelectedId (index + 1, juce::dontSendNotification);
    repaint();
}

void ResponseView::refreshTraceBox()
{
    traceBox.clear (juce::dontSendNotification);
    // IDs are index + 1, matching what traceBox.onChange and highlight expect.
    for (size_t i = 0; i < traces.size(); ++i)
        traceBox.addItem (traces[i].name, (int) i + 1);
    if (! traces.empty())
        traceBox.setSelectedId (options.highlighted + 1, juce::dontSendNotification);
}

void ResponseView::refreshCurves()
{
    // computeCurves uses at least one column, so an empty plot area still yields curves to draw.
    curves = computeCurves (traces, options, plotArea.getWidth());
    repaint();
}

void ResponseView::resized()
{
    auto a = getLocalBounds();
    auto row = a.removeFromTop (26);
    chartBox.setBounds (row.removeFromLeft (150));
    row.removeFromLeft (6);
    smoothingBox.setBounds (row.removeFromLeft (120));
    row.removeFromLeft (6);
    traceBox.setBounds (row.removeFromLeft (juce::jmin (260, row.getWidth())));
    a.removeFromTop (4);
    chartArea = a;
    // plotArea uses the same margins drawChart applies, so the recomputed curves have one column
    // per pixel of the new plot.
    plotArea = plotRectIn (a);
    refreshCurves();
}

void ResponseView::paint (juce::Graphics& g)
{
    // With no traces, the chart area shows a hint instead of empty axes.
    if (traces.empty())
    {
        g.setColour (Palette::field);
        g.fillRect (chartArea);
        g.setColour (Palette::textDim);
        g.setFont (juce::Font (13.0f));
        g.drawText ("The response of each file written appears here after a run.", chartArea, juce::Justification::centred);
        return;
    }
    drawChart (g, chartArea, traces, options, curves);
}
} // namespace view
