#pragma once

#include <cstdint>

#include "host/HostDestructor.h"
#include "host/HostRecords.h"

class MixingMachineBase;

// The host's mixer as the machine sees it: ten virtual operations in slot order, then a
// pointer to the machine it serves. The host allocates it; the machine owns and deletes
// it from Init on. Operations 1 to 5 are reached only through the machine's extension;
// their arguments and results are the host's and pass through unchanged.
class HostMixer {
public:
    virtual void* Destroy(unsigned int flags) = 0;                                           // 0
    virtual std::intptr_t Operation1(std::intptr_t a, std::intptr_t b) = 0;                  // 1
    virtual std::intptr_t Operation2(std::intptr_t a) = 0;                                   // 2
    virtual std::intptr_t Operation3(std::intptr_t a, std::intptr_t b) = 0;                  // 3
    virtual std::intptr_t Operation4(std::intptr_t a, std::intptr_t b) = 0;                  // 4
    virtual std::intptr_t Operation5(std::intptr_t a, std::intptr_t b, std::intptr_t c) = 0; // 5
    virtual bool Work(float* samples, int count, int mode) = 0;                              // 6
    virtual bool WorkToStereo(float* in, float* out, int count, int mode) = 0;               // 7
    virtual void Init(HostDataInput* input) = 0;                                             // 8
    virtual void Save(HostDataOutput* output) = 0;                                           // 9

    MixingMachineBase* machine = nullptr;

protected:
    ~HostMixer() = default;
};

class MachineExtension;

// The host's callback object as the machine sees it. Only operation 16 (yields the host
// mixer when called with -1, -1) and operation 29 (registers the extension) are used;
// the other slots keep their places and are never called.
class HostCallbacks {
public:
    virtual void Unused0() {}
    virtual void Unused1() {}
    virtual void Unused2() {}
    virtual void Unused3() {}
    virtual void Unused4() {}
    virtual void Unused5() {}
    virtual void Unused6() {}
    virtual void Unused7() {}
    virtual void Unused8() {}
    virtual void Unused9() {}
    virtual void Unused10() {}
    virtual void Unused11() {}
    virtual void Unused12() {}
    virtual void Unused13() {}
    virtual void Unused14() {}
    virtual void Unused15() {}
    virtual HostMixer* GetHostMixer(std::int32_t a, std::int32_t b) = 0; // 16
    virtual void Unused17() {}
    virtual void Unused18() {}
    virtual void Unused19() {}
    virtual void Unused20() {}
    virtual void Unused21() {}
    virtual void Unused22() {}
    virtual void Unused23() {}
    virtual void Unused24() {}
    virtual void Unused25() {}
    virtual void Unused26() {}
    virtual void Unused27() {}
    virtual void Unused28() {}
    virtual std::intptr_t RegisterExtension(MachineExtension* extension) = 0; // 29

protected:
    ~HostCallbacks() = default;
};
