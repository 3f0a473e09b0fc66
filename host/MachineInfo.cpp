#include "host/MachineInfo.h"

#include "params/Parameters.h"

namespace {

// Every parameter is one byte of GlobalValues (type 2), uses 255 for "no new value"
// and carries flags 2.
constexpr ParameterDescriptor Describe(const char* name, const char* description, std::int32_t maximum,
                                       std::int32_t defaultValue)
{
    return ParameterDescriptor{2, name, description, 0, maximum, NoNewValue, 2, defaultValue};
}

// The published rows are the controls every face shares.
constexpr ParameterDescriptor Describe(ControlId id)
{
    const ControlSpec& c = Control(id);
    return Describe(c.hostName, c.name, c.largestByte, DefaultByte(id));
}

constexpr ParameterDescriptor Parameters[ParameterCount] = {
    Describe(ControlId::MasterGain),
    Describe(ControlId::Bypass),
    Describe(ControlId::Attack),
    Describe(ControlId::Sustain),
    Describe(ControlId::AttackShape),
    Describe(ControlId::SustainShape),
    // Not published: the host never sets these, the machine uses fixed values instead.
    Describe("EnvFollower", "Use Hilbert Transformer", 1, 1),
    Describe("A HP", "Attack HP", 128, 115),
    Describe("TC1a", "TC1a", 128, 73),
    Describe("TC1r", "TC1r", 128, 57),
    Describe("Ra", "Ra", 128, 85),
    Describe("Rr", "Rr", 128, 110),
    Describe("Delay", "Delay", 128, 36),
};

static_assert(HostControlCount == PublishedParameterCount);

constexpr const ParameterDescriptor* ParameterTable[ParameterCount] = {
    &Parameters[0], &Parameters[1], &Parameters[2], &Parameters[3],  &Parameters[4],  &Parameters[5],  &Parameters[6],
    &Parameters[7], &Parameters[8], &Parameters[9], &Parameters[10], &Parameters[11], &Parameters[12],
};

constexpr MachineInfoRecord Info = {
    2,  // machine type: an effect
    15, // interface version
    16, // flags: bit 4, the machine takes its input through a host mixer
    0,           0,         PublishedParameterCount, 0,       ParameterTable, 0, nullptr, "Quenvar",
    "transient", "Quenvar", "About Quenvar...",      nullptr,
};

} // namespace

const MachineInfoRecord& MachineInfo()
{
    return Info;
}

const ParameterDescriptor& Parameter(int index)
{
    return Parameters[index];
}
