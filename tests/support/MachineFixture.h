#pragma once

// A machine driven the way a host drives it, without host objects: timing record,
// InitProcessing, parameter bytes and ApplyParameters.

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"

struct MachineDeleter {
    void operator()(TransientMachine* m) const { m->Destroy(DestroyAndFree); }
};

class TestMachine {
public:
    explicit TestMachine(std::int32_t sampleRate = 44100) : machine(NewTransientMachine())
    {
        timing.samplesPerSecond = sampleRate;
        machine->timingInfo = &timing;
    }
    ~TestMachine() { machine->Destroy(DestroyAndFree); }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    TransientMachine* operator->() { return machine; }
    TransientMachine& operator*() { return *machine; }

    void SetRate(std::int32_t sampleRate)
    {
        timing.samplesPerSecond = sampleRate;
        machine->InitProcessing(0);
    }
    // Writes the given bytes (255 everywhere else) and applies them.
    void Deliver(std::initializer_list<std::pair<int, int>> bytes)
    {
        for (std::uint8_t& b : machine->globals.bytes) b = NoNewValue;
        for (const auto& [index, value] : bytes) machine->globals.bytes[index] = static_cast<std::uint8_t>(value);
        machine->ApplyParameters();
    }
    // The host's usual start: rate, then every published parameter once.
    void Start(int attack = 64, int sustain = 64, int gain = 64, int bypass = 0, int attackShape = 64,
               int sustainShape = 64)
    {
        machine->InitProcessing(0);
        Deliver({{MasterGainParam, gain},
                 {BypassParam, bypass},
                 {AttackParam, attack},
                 {SustainParam, sustain},
                 {AttackShapeParam, attackShape},
                 {SustainShapeParam, sustainShape}});
    }

    HostTimingInfo timing{0, 0, 44100};

private:
    TransientMachine* machine;
};
