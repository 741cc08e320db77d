#pragma once
// Low-pass kernels designed when the program is built, so that a job at a common sample
// rate does not spend its first seconds of work on the design. They are the very bytes
// `designMinLpfKernel` returns on the building machine; the program that writes them
// links without them (and finds none).
#include <cstddef>

namespace dsp {

struct BuiltinLowpassKernel {
    double sampleRate;
    const double* taps;
    std::size_t count;
};

struct BuiltinLowpassKernels {
    const BuiltinLowpassKernel* kernels;
    std::size_t count;
};

BuiltinLowpassKernels builtinLowpassKernels();

}  // namespace dsp
