#pragma once

#include <cstddef>
#include <cstdint>

#include "host/HostRecords.h"

// One row of the parameter table as the host reads it.
struct ParameterDescriptor {
    std::int32_t type;
    const char* name;
    const char* description;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t noValue;
    std::int32_t flags;
    std::int32_t defaultValue;
};

// The static description the host reads before it creates any machine.
struct MachineInfoRecord {
    std::int32_t machineType;
    std::int32_t interfaceVersion;
    std::int32_t flags;
    std::int32_t minTracks;
    std::int32_t maxTracks;
    std::int32_t globalParameterCount;
    std::int32_t trackParameterCount;
    const ParameterDescriptor* const* parameters;
    std::int32_t attributeCount;
    const void* attributes;
    const char* name;
    const char* shortName;
    const char* author;
    const char* commandText;
    // Always null; present for hosts that read one field further.
    const void* reserved;
};

// Parameter numbering: the byte order of GlobalValues and the index of DescribeValue.
enum ParameterIndex : int {
    MasterGainParam = 0,
    BypassParam = 1,
    AttackParam = 2,
    SustainParam = 3,
    AttackShapeParam = 4,
    SustainShapeParam = 5,
    EnvFollowerParam = 6,
    AttackHighPassParam = 7,
    Tc1aParam = 8,
    Tc1rParam = 9,
    RaParam = 10,
    RrParam = 11,
    DelayParam = 12,
};

const MachineInfoRecord& MachineInfo();
const ParameterDescriptor& Parameter(int index);

#if defined(_WIN32) && !defined(_WIN64)
// The host reads these records by position.
static_assert(sizeof(ParameterDescriptor) == 32);
static_assert(offsetof(ParameterDescriptor, defaultValue) == 28);
static_assert(offsetof(MachineInfoRecord, parameters) == 28);
static_assert(offsetof(MachineInfoRecord, commandText) == 52);
static_assert(sizeof(MachineInfoRecord) == 60);
#endif
