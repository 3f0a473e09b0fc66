#pragma once

#include <cstddef>
#include <cstdint>

// Records that belong to the host. The machine reads only the sample rate from the
// timing record and passes the data input and output records on without looking inside.

struct HostTimingInfo {
    std::int32_t reserved0;
    std::int32_t reserved1;
    std::int32_t samplesPerSecond;
};

struct HostDataInput;
struct HostDataOutput;

inline constexpr int ParameterCount = 13;
inline constexpr int PublishedParameterCount = 6;

// One byte per parameter-table row; the host writes the published ones. 255 means
// "no new value".
struct GlobalValues {
    std::uint8_t bytes[ParameterCount];
};

inline constexpr std::uint8_t NoNewValue = 255;

static_assert(sizeof(GlobalValues) == 13);
static_assert(offsetof(HostTimingInfo, samplesPerSecond) == 8);
