#pragma once

#include <cstdint>

class HostMixer;

// A second interface object that the machine registers with the host: 42 slots, of
// which five forward to the host mixer and the rest answer a fixed value or do nothing.
// It is embedded in the machine, never a base class, and forwards nothing while it has
// no mixer.
class MachineExtension {
public:
    virtual std::int32_t Operation0(std::intptr_t a);                                    // 0
    virtual bool Operation1(std::intptr_t a);                                            // 1
    virtual void Operation2(std::intptr_t a, std::intptr_t b);                           // 2
    virtual std::intptr_t Operation3(std::intptr_t a, std::intptr_t b);                  // 3 -> mixer 1
    virtual std::intptr_t Operation4(std::intptr_t a);                                   // 4 -> mixer 2
    virtual std::intptr_t Operation5(std::intptr_t a, std::intptr_t b);                  // 5 -> mixer 3
    virtual std::intptr_t Operation6(std::intptr_t a, std::intptr_t b, std::intptr_t c); // 6 -> mixer 5
    virtual void Operation7(std::intptr_t a, std::intptr_t b, std::intptr_t c);          // 7
    virtual std::intptr_t Operation8(std::intptr_t a, std::intptr_t b);                  // 8 -> mixer 4
    virtual bool Operation9(std::intptr_t a, std::intptr_t b, std::intptr_t c);          // 9

    // Slots 10 to 41 take nothing and do nothing.
#define QUENVAR_EMPTY_SLOT(n) \
    virtual void Operation##n() {}
    QUENVAR_EMPTY_SLOT(10)
    QUENVAR_EMPTY_SLOT(11)
    QUENVAR_EMPTY_SLOT(12)
    QUENVAR_EMPTY_SLOT(13)
    QUENVAR_EMPTY_SLOT(14)
    QUENVAR_EMPTY_SLOT(15)
    QUENVAR_EMPTY_SLOT(16)
    QUENVAR_EMPTY_SLOT(17)
    QUENVAR_EMPTY_SLOT(18)
    QUENVAR_EMPTY_SLOT(19)
    QUENVAR_EMPTY_SLOT(20)
    QUENVAR_EMPTY_SLOT(21)
    QUENVAR_EMPTY_SLOT(22)
    QUENVAR_EMPTY_SLOT(23)
    QUENVAR_EMPTY_SLOT(24)
    QUENVAR_EMPTY_SLOT(25)
    QUENVAR_EMPTY_SLOT(26)
    QUENVAR_EMPTY_SLOT(27)
    QUENVAR_EMPTY_SLOT(28)
    QUENVAR_EMPTY_SLOT(29)
    QUENVAR_EMPTY_SLOT(30)
    QUENVAR_EMPTY_SLOT(31)
    QUENVAR_EMPTY_SLOT(32)
    QUENVAR_EMPTY_SLOT(33)
    QUENVAR_EMPTY_SLOT(34)
    QUENVAR_EMPTY_SLOT(35)
    QUENVAR_EMPTY_SLOT(36)
    QUENVAR_EMPTY_SLOT(37)
    QUENVAR_EMPTY_SLOT(38)
    QUENVAR_EMPTY_SLOT(39)
    QUENVAR_EMPTY_SLOT(40)
    QUENVAR_EMPTY_SLOT(41)
#undef QUENVAR_EMPTY_SLOT

    HostMixer* hostMixer = nullptr;

    MachineExtension() = default;
    MachineExtension(const MachineExtension&) = delete;
    MachineExtension& operator=(const MachineExtension&) = delete;
};
