#pragma once

// What the lane types share: every operation of a lane type is forced inline, so that the
// code written once over the lane type compiles to the instructions it names and no call.

#define QUENVAR_LANE_OP [[gnu::always_inline]]
// The same for what the kernel sets do per frame or per vector: a call would cost more than
// the work, and would keep the chains of the transformers and of the detector, meant to
// overlap, apart.
#define QUENVAR_INLINE [[gnu::always_inline]]

// The AVX2 set enables AVX2 function by function. A whole file compiled with -mavx2 would
// also compile the standard library's inline templates it uses (std::copy_n, std::min, ...)
// with AVX encodings, and the linker keeps one copy of each such template for the whole
// program: the SSE2 set, on a CPU without AVX2, could end up calling it.
#define QUENVAR_AVX2 __attribute__((target("avx2")))
#define QUENVAR_AVX2_LANE_OP __attribute__((always_inline, target("avx2")))
