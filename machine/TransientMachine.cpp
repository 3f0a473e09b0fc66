#include "machine/TransientMachine.h"

#include <new>

namespace {

// Construction assumes this rate until the host's arrives with InitProcessing.
constexpr double ConstructionRate = 44100.0;
constexpr double ConstructionCutoff = 1000.0;

} // namespace

TransientMachine::TransientMachine()
    : followers{}, hilbert{}, smoothers{}, highPass{}, delayMono{}, delayStereo{}
{
    globalValuesPtr = &globals;

    for (PeakFollower& f : followers) {
        f.sampleRate = ConstructionRate;
        f.attackCoef = 1.0;
        f.releaseCoef = 1.0;
    }
    const double smootherCoef = PoleCoefficient(ConstructionRate, ConstructionCutoff);
    for (OnePoleSmoother& s : smoothers) {
        s.sampleRate = ConstructionRate;
        s.cutoff = ConstructionCutoff;
        s.coef = smootherCoef;
    }
    for (HighPassFilter& h : highPass) {
        h.sampleRate = ConstructionRate;
        h.cutoff = ConstructionCutoff;
        h.UpdateCoefficients();
    }
    for (HilbertTransformer& h : hilbert) h.SetCoefficients();
    delayMono.delay = 1;
    delayStereo.delay = 1;
}

TransientMachine::~TransientMachine()
{
    // The window refers to the machine, so it goes before anything else; the framework's
    // destructor then deletes the host mixer.
    CloseAnalyzerWindow();
}

void* TransientMachine::Destroy(unsigned int flags)
{
    this->~TransientMachine();
    if ((flags & DestroyAndFree) != 0) ::operator delete(this);
    return this;
}

MachineExtension* TransientMachine::GetExtension()
{
    return &extension;
}

void TransientMachine::OnOutputModeChanged(std::intptr_t) {}

void TransientMachine::SaveProcessingState(std::intptr_t) {}

TransientMachine* NewTransientMachine() noexcept
{
    return new (std::nothrow) TransientMachine();
}
