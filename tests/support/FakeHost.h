/*
 * Gives tests a host side that writes one text entry per call into a shared CallLog, so calls to
 * the mixer and to the callbacks can be checked as one sequence. GetHostMixer hands out whatever
 * pointer stands in mixer, null until it is set, and RegisterExtension then notes how far machine,
 * mixer and extension are linked. Both classes hold the log by reference, so it must outlive them.
 */
#pragma once

// Stand-ins for the host's callback object and mixer that record every call.

#include <cstdint>
#include <string>
#include <vector>

#include "host/HostMixer.h"
#include "host/MixingMachineBase.h"

struct CallLog {
    std::vector<std::string> calls;
    void Add(std::string s) { calls.push_back(std::move(s)); }
};

class FakeMixer final : public HostMixer {
public:
    explicit FakeMixer(CallLog& calls) : log(calls) {}

    void* Destroy(unsigned int flags) override
    {
        // Logged before the delete, because log is a member of the object that is freed.
        log.Add("mixer.destroy " + std::to_string(flags));
        if (flags & DestroyAndFree) delete this;
        return this;
    }
    std::intptr_t Operation1(std::intptr_t a, std::intptr_t b) override { return Record("1", a, b, 0); }
    std::intptr_t Operation2(std::intptr_t a) override { return Record("2", a, 0, 0); }
    std::intptr_t Operation3(std::intptr_t a, std::intptr_t b) override { return Record("3", a, b, 0); }
    std::intptr_t Operation4(std::intptr_t a, std::intptr_t b) override { return Record("4", a, b, 0); }
    std::intptr_t Operation5(std::intptr_t a, std::intptr_t b, std::intptr_t c) override
    {
        return Record("5", a, b, c);
    }
    // Buffers are logged as decimal addresses and their samples stay untouched; the result is
    // whatever workResult holds.
    bool Work(float* samples, int count, int mode) override
    {
        log.Add("mixer.work " + std::to_string(reinterpret_cast<std::intptr_t>(samples)) + " " + std::to_string(count) +
                " " + std::to_string(mode));
        return workResult;
    }
    bool WorkToStereo(float* in, float* out, int count, int mode) override
    {
        log.Add("mixer.stereo " + std::to_string(reinterpret_cast<std::intptr_t>(in)) + " " +
                std::to_string(reinterpret_cast<std::intptr_t>(out)) + " " + std::to_string(count) + " " +
                std::to_string(mode));
        return workResult;
    }
    void Init(HostDataInput* input) override
    {
        log.Add("mixer.init " + std::to_string(reinterpret_cast<std::intptr_t>(input)));
    }
    void Save(HostDataOutput* output) override
    {
        log.Add("mixer.save " + std::to_string(reinterpret_cast<std::intptr_t>(output)));
    }

    CallLog& log;
    bool workResult = true;

private:
    // Private, so a mixer must be created with new and ends only through Destroy with the
    // DestroyAndFree bit.
    ~FakeMixer() = default;
    // The result depends on the first argument, which shows whether it is passed back:
    // Operation3(7, 2) logs "mixer.3 7 2 0" and returns 1007.
    std::intptr_t Record(const char* op, std::intptr_t a, std::intptr_t b, std::intptr_t c)
    {
        log.Add(std::string("mixer.") + op + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                std::to_string(c));
        return 1000 + a;
    }
};

class FakeCallbacks final : public HostCallbacks {
public:
    explicit FakeCallbacks(CallLog& calls) : log(calls) {}
    virtual ~FakeCallbacks() = default;

    HostMixer* GetHostMixer(std::int32_t a, std::int32_t b) override
    {
        log.Add("callbacks.16 " + std::to_string(a) + " " + std::to_string(b));
        return mixer;
    }
    std::intptr_t RegisterExtension(MachineExtension* extension) override
    {
        log.Add("callbacks.29");
        registered = extension;
        // what the host can see of the handshake at this point
        mixerKnewMachine = mixer != nullptr && mixer->machine != nullptr;
        // Reads through extension, so it must not be null; two null mixers also compare as equal.
        extensionKnewMixer = extension->hostMixer == mixer;
        return 0;
    }

    CallLog& log;
    HostMixer* mixer = nullptr;
    MachineExtension* registered = nullptr;
    bool mixerKnewMachine = false;
    bool extensionKnewMixer = false;
};
