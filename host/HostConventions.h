#pragma once

// What every side that drives a machine keeps to as the host does: the Windows host, the
// native host side, the tests and the benchmarks.

// Samples are floats on the host's 16-bit scale: full scale is 32768, not 1.
inline constexpr double HostFullScale = 32768.0;
// The host hands the machine buffers of this many frames (a stream's last one may be shorter).
inline constexpr int HostBufferFrames = 256;
