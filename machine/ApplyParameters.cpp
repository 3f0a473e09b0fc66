#include <cmath>

#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"

namespace {

// 0.375 dB per step over 20, as the gain has always been computed (not the double
// nearest 0.01875).
constexpr double DecibelStepOver20 = 0.018750000000000003;
constexpr double OneOver128 = 0.0078125;
constexpr double OneOver76 = 0.013157894736842105;
constexpr double AttackShapeBase = 3.3333333333333335;
constexpr double AttackShapeScale = 3.0;
constexpr double SustainShapeBase = 4.333333333333333;
constexpr double SustainShapeScale = 1.5;

double ShapeCutoff(int v, double base, double scale)
{
    return std::pow(base, (128 - v) * OneOver128) * scale;
}

} // namespace

// Called by the host after it has written new bytes into globals; a byte of 255 leaves
// its parameter as it is. Values are not range-checked: the host sends only valid ones.
void TransientMachine::ApplyParameters()
{
    const std::uint8_t* bytes = globalValuesPtr->bytes;

    if (const int v = bytes[MasterGainParam]; v != NoNewValue) {
        shaper.masterGain = std::pow(10.0, (v - 64) * DecibelStepOver20);
    }
    if (const int v = bytes[BypassParam]; v != NoNewValue) {
        shaper.bypassMode = v;
    }
    if (const int v = bytes[AttackParam]; v != NoNewValue) {
        // Cutting reaches twice as far as boosting, both along a parabola.
        const double x = (v - 64) * OneOver128;
        shaper.attackAmount = x >= 0.0 ? x * x * 4.0 : x * x * -8.0;
    }
    if (const int v = bytes[SustainParam]; v != NoNewValue) {
        // Boosting follows a parabola, cutting a cubic.
        const double x = (v - 64) * OneOver76;
        shaper.sustainAmount = x >= 0.0 ? x * x + x * x : x * x * x * 8.0;
    }
    // The shape cutoffs stay in the shaper's tuning too, so that a new sample rate keeps them.
    if (const int v = bytes[AttackShapeParam]; v != NoNewValue) {
        shaper.SetAttackSlowCutoff(ShapeCutoff(v, AttackShapeBase, AttackShapeScale));
    }
    if (const int v = bytes[SustainShapeParam]; v != NoNewValue) {
        shaper.SetSustainSlowCutoff(ShapeCutoff(v, SustainShapeBase, SustainShapeScale));
    }
}
