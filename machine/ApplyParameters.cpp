#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "params/Parameters.h"

// Called by the host after it has written new bytes into globals; a byte of 255 leaves
// its parameter as it is. Values are not range-checked: the host sends only valid ones.
void TransientMachine::ApplyParameters()
{
    const std::uint8_t* bytes = globalValuesPtr->bytes;

    if (const int v = bytes[MasterGainParam]; v != NoNewValue) {
        shaper.masterGain = MasterGainFactor(ValueOfByte(ControlId::MasterGain, v));
    }
    if (const int v = bytes[BypassParam]; v != NoNewValue) {
        shaper.bypassMode = v;
    }
    if (const int v = bytes[AttackParam]; v != NoNewValue) {
        shaper.attackAmount = AttackExponent(ValueOfByte(ControlId::Attack, v));
    }
    if (const int v = bytes[SustainParam]; v != NoNewValue) {
        shaper.sustainAmount = SustainExponent(ValueOfByte(ControlId::Sustain, v));
    }
    // The shape cutoffs stay in the shaper's tuning too, so that a new sample rate keeps them.
    if (const int v = bytes[AttackShapeParam]; v != NoNewValue) {
        shaper.SetAttackSlowCutoff(AttackSlowCutoff(ValueOfByte(ControlId::AttackShape, v)));
    }
    if (const int v = bytes[SustainShapeParam]; v != NoNewValue) {
        shaper.SetSustainSlowCutoff(SustainSlowCutoff(ValueOfByte(ControlId::SustainShape, v)));
    }
}
