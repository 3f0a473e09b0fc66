// Architectures without a vector kernel set: the scalar set is all they run.
#include "dsp/kernels/CpuFeatures.h"

const CpuFeatures& ThisCpu()
{
    static const CpuFeatures none{};
    return none;
}
