#pragma once

// A bare shaper set up as the machine sets up its own, without the machine: the rate, then
// each control's byte turned into the shaper's amounts and cutoffs by the table's laws,
// which gives the bits the host's bytes give.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "dsp/Shaper.h"
#include "params/Parameters.h"

// Hands the shaper one control's value, as the machine's parameter update does for a byte.
inline void SetControl(Shaper& shaper, ControlId id, double value)
{
    switch (id) {
    case ControlId::MasterGain:
        shaper.masterGain = MasterGainFactor(value);
        break;
    case ControlId::Bypass:
        shaper.bypassMode = static_cast<std::int32_t>(value);
        break;
    case ControlId::Attack:
        shaper.attackAmount = AttackExponent(value);
        break;
    case ControlId::Sustain:
        shaper.sustainAmount = SustainExponent(value);
        break;
    case ControlId::AttackShape:
        shaper.SetAttackSlowCutoff(AttackSlowCutoff(value));
        break;
    case ControlId::SustainShape:
        shaper.SetSustainSlowCutoff(SustainSlowCutoff(value));
        break;
    default: // the processor's own controls never reach the bare shaper
        break;
    }
}

class TestShaper {
public:
    // The shaper is large (delay lines and the analyzer ring), so it lives on the heap.
    explicit TestShaper(std::int32_t sampleRate = 44100) : shaper(std::make_unique<Shaper>()), rate(sampleRate) {}

    Shaper* operator->() { return shaper.get(); }
    Shaper& operator*() { return *shaper; }
    const Shaper& operator*() const { return *shaper; }

    void SetRate(std::int32_t sampleRate)
    {
        rate = sampleRate;
        shaper->InitProcessing(rate);
    }
    // Host bytes, any int (bytes beyond the maxima too), each through the table's laws.
    void Deliver(std::initializer_list<std::pair<ControlId, int>> bytes)
    {
        for (const auto& [id, byte] : bytes) SetControl(*shaper, id, ValueOfByte(id, byte));
    }
    // The host's usual start: rate, then every control once; the bytes as the host sends
    // them (64 is neutral for the amounts and the gain).
    void Start(int attack = 64, int sustain = 64, int gain = 64, int bypass = 0, int attackShape = 64,
               int sustainShape = 64)
    {
        shaper->InitProcessing(rate);
        Deliver({{ControlId::MasterGain, gain},
                 {ControlId::Bypass, bypass},
                 {ControlId::Attack, attack},
                 {ControlId::Sustain, sustain},
                 {ControlId::AttackShape, attackShape},
                 {ControlId::SustainShape, sustainShape}});
    }

private:
    std::unique_ptr<Shaper> shaper;
    std::int32_t rate;
};
