// Writes the three files bundled with the application:
//   Default_Sweep.wav           synchronised exponential sweep 20 Hz-20 kHz,
//                               about 10 s, 48 kHz mono 24-bit
//   Alignment_Reference_IR.wav  short 48 kHz IR whose largest sample sits at
//                               kReferencePeak
//   White_Noise_Probe.wav       5 s of Gaussian white noise, fixed seed
// Usage: make_resources [output folder]   (default: resources)

#include "dsp/Wav.h"
#include "tools/Signals.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
constexpr double kRate = 48000.0;

// Every output aligned to the reference has its peak moved here. The
// extraction search keeps a margin before the IR's peak, about the capture's
// latency plus the IR's own rise (300-304 samples at 300 samples of latency);
// a larger margin only loses latency silence before the index. The index also
// stays inside the search's first range (0..600, away from its edge), so that
// re-synthesising an aligned IR (the blend) finds its true extraction point
// and keeps the peak here instead of settling short of an unreachable one.
constexpr int kReferencePeak = 576;
} // namespace

int main (int argc, char** argv)
{
    const std::filesystem::path dir = argc > 1 ? argv[1] : "resources";
    std::filesystem::create_directories (dir);

    // 0.5 s lead-in, 2 s of silence after the sweep to record the whole tail.
    const auto sweep = dsp::syncSweep (kRate, 20.0, 20000.0, 10.0, 0.02, 0.005, 0.5, 2.0,
                                       0.7079457843841379 /* -3 dBFS */);
    dsp::writeWav24 ((dir / "Default_Sweep.wav").string(), kRate, sweep);

    // The reference: the simulated cabinet without its top roll-off (so the
    // largest sample stands clear of its neighbours), delayed so that sample
    // lands on kReferencePeak.
    const auto cab = tools::simulatedCabinet (kRate, 4096, false);
    size_t p = 0;
    for (size_t i = 0; i < cab.size(); ++i)
        if (std::abs (cab[i]) > std::abs (cab[p]))
            p = i;
    std::vector<double> ref ((size_t) kReferencePeak - p, 0.0);
    ref.insert (ref.end(), cab.begin(), cab.end());
    for (auto& v : ref)
        v *= 0.8912509381337456; // -1 dBFS, as the command writes its IRs
    dsp::writeWav24 ((dir / "Alignment_Reference_IR.wav").string(), kRate, ref);

    tools::Noise noise (20240309);
    std::vector<double> probe ((size_t) (5 * kRate));
    for (auto& v : probe)
        v = 0.125 * noise.gaussian(); // about -18 dBFS RMS, peaks below full scale
    for (auto& v : probe)
        v = std::max (-1.0, std::min (1.0, v));
    dsp::writeWav24 ((dir / "White_Noise_Probe.wav").string(), kRate, probe);

    std::printf ("wrote %s (sweep %zu smp), reference peak at %d, probe %zu smp\n", dir.string().c_str(),
                 sweep.size(), kReferencePeak, probe.size());
    return 0;
}
