#pragma once

#include <cstdint>

#include "host/HostDestructor.h"
#include "host/HostRecords.h"

class HostCallbacks;

// The table of operations through which the host drives every machine. The slot order,
// the argument counts and the five data members after the table pointer are the host's
// binary contract. The base behaviour of each slot is to do nothing or return a fixed
// value. All operations are called on the host's threads and must not throw.
class HostMachineInterface {
public:
    virtual void* Destroy(unsigned int flags);                                       // 0
    virtual void Init(HostDataInput* input);                                         // 1
    virtual void ApplyParameters();                                                  // 2
    virtual bool Work(float* samples, int count, int mode);                          // 3
    virtual bool WorkToStereo(float* in, float* out, int count, int mode);           // 4
    virtual void HostOperation5();                                                   // 5
    virtual void Save(HostDataOutput* output);                                       // 6
    virtual void HostOperation7();                                                   // 7
    virtual void Command(int number);                                                // 8
    virtual void HostOperation9(std::intptr_t a);                                    // 9
    virtual void HostOperation10(std::intptr_t a);                                   // 10
    virtual bool HostOperation11(std::intptr_t a);                                   // 11
    virtual void HostOperation12(std::intptr_t a, std::intptr_t b, std::intptr_t c); // 12
    virtual void HostOperation13(std::intptr_t a);                                   // 13
    virtual const char* DescribeValue(int index, int value);                         // 14
    virtual std::int32_t HostOperation15();                                          // 15
    virtual bool HostOperation16(std::intptr_t a, std::intptr_t b, std::intptr_t c); // 16
    virtual void HostOperation17();                                                  // 17
    virtual std::int32_t HostOperation18(std::intptr_t a);                           // 18

    GlobalValues* globalValuesPtr = nullptr;
    void* reservedA = nullptr;
    void* reservedB = nullptr;
    HostTimingInfo* timingInfo = nullptr;
    HostCallbacks* callbacks = nullptr;

protected:
    HostMachineInterface() = default;
    ~HostMachineInterface() = default;
    HostMachineInterface(const HostMachineInterface&) = delete;
    HostMachineInterface& operator=(const HostMachineInterface&) = delete;
};
