// Makes a demo capture: the given sweep played through a simulated cabinet
// (a mild speaker nonlinearity, then the cabinet's linear response), 240
// samples of travel delay (5 ms at 48 kHz) and noise 80 dB below the peak (RMS).
// Also writes the simulated cabinet's own IR, for comparison.
// Usage: make_demo_capture <sweep.wav> <response out.wav> [true IR out.wav]

#include "dsp/Fft.h"
#include "dsp/Wav.h"
#include "tools/Signals.h"

#include <cmath>
#include <cstdio>
#include <exception>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: make_demo_capture <sweep.wav> <response.wav> [true-ir.wav]\n");
        return 2;
    }
    try
    {
        const auto sweep = dsp::loadWav (argv[1]);
        const double rate = sweep.sampleRate;
        std::vector<double> driven (sweep.samples.size());
        for (size_t i = 0; i < driven.size(); ++i)
            driven[i] = tools::mildNonlinearity (0.9 * sweep.samples[i]);

        const auto cab = tools::simulatedCabinet (rate, 8192);
        auto wet = dsp::fftConvolve (driven, cab, dsp::ConvMode::Full);

        const size_t delay = 240;
        std::vector<double> response (delay, 0.0);
        response.insert (response.end(), wet.begin(), wet.end());
        double peak = 0;
        for (double v : response)
            peak = std::max (peak, std::abs (v));
        tools::Noise noise (7);
        const double sigma = peak * std::pow (10.0, -80.0 / 20.0);
        for (auto& v : response)
            v = 0.5 * (v + sigma * noise.gaussian()) / peak; // -6 dBFS peak, like a sensible recording level

        dsp::writeWav24 (argv[2], rate, response);
        if (argc > 3)
            dsp::writeWav32Float (argv[3], rate, cab);
        std::printf ("demo capture: %zu smp at %.0f Hz, delay %zu smp, noise -80 dB\n", response.size(), rate,
                     delay);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "make_demo_capture: %s\n", e.what());
        return 1;
    }
}
