/*
 * Provides no built-in lowpass kernels: a null table with count zero.
 */
#include "dsp/BuiltinKernels.h"

namespace dsp {

BuiltinLowpassKernels builtinLowpassKernels() { return {nullptr, 0}; }

}  // namespace dsp
