// The shaper's glides: the amounts and the slow cutoffs moving to new values over a few
// milliseconds, for the processor; the machine never starts one.
#include <cmath>

#include "dsp/Shaper.h"

namespace {

void GlideAmount(double& amount, AmountGlide& glide, double target, int frames)
{
    if (frames <= 0 || target == amount) {
        amount = target;
        glide = AmountGlide{};
        return;
    }
    // from where it is, also when a glide was under way
    glide = AmountGlide{target, (target - amount) / frames, frames};
}

void EndAmountPiece(double& amount, AmountGlide& glide, int frames)
{
    if (glide.frames <= 0) return;
    if (glide.frames > frames) {
        amount += frames * glide.step;
        glide.frames -= frames;
    } else {
        amount = glide.target;
        glide = AmountGlide{};
    }
}

// The cutoff for a piece of `frames` frames: where the glide is at the piece's end, by equal
// ratios; the target itself at the last piece, so that it has the law's very bits.
double CutoffForPiece(double current, const Shaper::CutoffGlide& glide, int frames)
{
    if (glide.frames <= frames || !(current > 0.0) || !(glide.target > 0.0)) return glide.target;
    return current * std::pow(glide.target / current, static_cast<double>(frames) / glide.frames);
}

} // namespace

void Shaper::GlideAttackAmount(double target, int frames)
{
    GlideAmount(attackAmount, attackGlide, target, frames);
}

void Shaper::GlideSustainAmount(double target, int frames)
{
    GlideAmount(sustainAmount, sustainGlide, target, frames);
}

void Shaper::GlideAttackSlowCutoff(double target, int frames)
{
    attackCutoffGlide = CutoffGlide{target, frames > 0 && target != smoothers[2].cutoff ? frames : 0};
    if (attackCutoffGlide.frames == 0) SetAttackSlowCutoff(target);
}

void Shaper::GlideSustainSlowCutoff(double target, int frames)
{
    sustainCutoffGlide = CutoffGlide{target, frames > 0 && target != smoothers[3].cutoff ? frames : 0};
    if (sustainCutoffGlide.frames == 0) SetSustainSlowCutoff(target);
}

void Shaper::FinishGlides()
{
    if (attackGlide.frames > 0) GlideAttackAmount(attackGlide.target, 0);
    if (sustainGlide.frames > 0) GlideSustainAmount(sustainGlide.target, 0);
    if (attackCutoffGlide.frames > 0) GlideAttackSlowCutoff(attackCutoffGlide.target, 0);
    if (sustainCutoffGlide.frames > 0) GlideSustainSlowCutoff(sustainCutoffGlide.target, 0);
}

bool Shaper::Gliding() const
{
    return attackGlide.frames > 0 || sustainGlide.frames > 0 || attackCutoffGlide.frames > 0 ||
           sustainCutoffGlide.frames > 0;
}

void Shaper::StartGlidePiece(int frames)
{
    if (attackCutoffGlide.frames > 0)
        SetAttackSlowCutoff(CutoffForPiece(smoothers[2].cutoff, attackCutoffGlide, frames));
    if (sustainCutoffGlide.frames > 0)
        SetSustainSlowCutoff(CutoffForPiece(smoothers[3].cutoff, sustainCutoffGlide, frames));
}

void Shaper::EndGlidePiece(int frames)
{
    EndAmountPiece(attackAmount, attackGlide, frames);
    EndAmountPiece(sustainAmount, sustainGlide, frames);
    for (CutoffGlide* g : {&attackCutoffGlide, &sustainCutoffGlide})
        g->frames = g->frames > frames ? g->frames - frames : 0;
}
