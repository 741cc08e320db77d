#pragma once
// Measurement-microphone calibration: reading the maker's text file and
// turning it into one zero-phase linear gain per spectrum bin.
//
// File format (any name): one point per line, frequency in Hz then the
// microphone's deviation in dB, separated by spaces or tabs. Leading blanks
// are fine and anything after the second number (phase column, unit, comment,
// a "\r") is ignored. Every other line (headers, comments, comma- or
// semicolon-separated fields) is skipped. Points keep file order; the
// interpolation assumes ascending frequencies.
//
// Gains invert the deviation: a microphone reading +3 dB at f gets 10^(-3/20)
// there. Below the first point and above the last the end values hold; in
// between the deviation is interpolated on a linear frequency axis.
// Pure functions; safe on any thread.

#include <string>
#include <vector>

namespace dsp
{
struct MicCalPoint
{
    double hz = 0.0;
    double db = 0.0;
};

// Reads the calibration points of a file. Throws std::runtime_error
// "Cannot open calibration file: " + path when it cannot be opened as a file
// (missing, unreadable, a folder). A file without any point gives an empty list.
std::vector<MicCalPoint> readMicCalFile (const std::string& path);

// Linear gain for every frequency (Hz), same length and order. No points:
// every gain is exactly 1.
std::vector<double> micCalGains (const std::vector<double>& frequencies,
                                 const std::vector<MicCalPoint>& points);

// readMicCalFile then micCalGains.
std::vector<double> micCalCorrection (const std::vector<double>& frequencies, const std::string& path);

// Applies the gains to x circularly: an n-point real DFT of the whole signal
// (n = its length, no padding or window), every bin scaled by its real gain
// (phase untouched), then the inverse. Same length as x; one forward and one
// inverse transform of n points.
std::vector<double> applyMicCalibration (const std::vector<double>& x, double sampleRate,
                                         const std::vector<MicCalPoint>& points);
} // namespace dsp
