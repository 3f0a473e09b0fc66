#pragma once

// Four floats worked on at once, for the plug-in layer's loops over host buffers: GCC's and
// Clang's vector extension, which gives the target's vector instructions (SSE2 on x86-64).
// Each lane is the same IEEE float operation as the scalar one, so results keep their bits.

#include <cstring>

namespace quenvar_lv2 {

using Float4 = float __attribute__((vector_size(16)));

inline Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store4(float* p, Float4 v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace quenvar_lv2
