// The framework's handshake with the host and its forwarding, against recording fakes.
#include <gtest/gtest.h>

#include "machine/TransientMachine.h"
#include "tests/support/FakeHost.h"

namespace {

// Members are built in the order they are declared, so log exists before the two fakes that are
// given it. The mixer is a raw pointer because the machine destroys it once Init has picked it up;
// a test that never gets that far has to destroy it itself.
struct Session {
    CallLog log;
    FakeCallbacks callbacks{log};
    FakeMixer* mixer = new FakeMixer(log);
    TransientMachine* machine = NewTransientMachine();
    HostTimingInfo timing{0, 0, 44100};

    Session()
    {
        // Init calls through callbacks and gets the mixer from there, so these pointers are set
        // before a test can call it.
        callbacks.mixer = mixer;
        machine->timingInfo = &timing;
        machine->callbacks = &callbacks;
    }
    ~Session()
    {
        // A test that destroys the machine itself sets the pointer to null, or it would be
        // destroyed twice. This body runs before the members go, so log still takes the mixer's
        // last entry.
        if (machine != nullptr) machine->Destroy(DestroyAndFree);
    }
    void Init()
    {
        machine->Init(reinterpret_cast<HostDataInput*>(0x1234));
        // Drops the calls made by Init itself, so a test's own calls start at index 0.
        log.calls.clear();
    }
};

TEST(Framework, InitMakesThreeHostCallsInOrder)
{
    Session s;
    s.machine->Init(reinterpret_cast<HostDataInput*>(0x1234));
    // 4660 is 0x1234 in decimal: the input pointer reaches the mixer unchanged.
    const std::vector<std::string> expected = {"callbacks.16 -1 -1", "callbacks.29", "mixer.init 4660"};
    EXPECT_EQ(s.log.calls, expected);
    EXPECT_EQ(s.callbacks.registered, s.machine->GetExtension());
    EXPECT_TRUE(s.callbacks.mixerKnewMachine);
    EXPECT_TRUE(s.callbacks.extensionKnewMixer);
    EXPECT_EQ(s.mixer->machine, s.machine);
    EXPECT_EQ(s.machine->hostMixer, s.mixer);
}

TEST(Framework, WorkReturnsTheMixersResultUnchanged)
{
    Session s;
    s.Init();
    // Only the addresses matter, which the log holds as decimal numbers; the samples are never
    // set.
    float a[4], b[4];
    for (bool result : {true, false}) {
        s.mixer->workResult = result;
        EXPECT_EQ(s.machine->Work(a, 7, 3), result);
        EXPECT_EQ(s.machine->WorkToStereo(a, b, 9, 2), result);
    }
    // Entries 0 and 1 come from the first pass of the loop, with the result true.
    EXPECT_EQ(s.log.calls[0], "mixer.work " + std::to_string(reinterpret_cast<std::intptr_t>(a)) + " 7 3");
    EXPECT_EQ(s.log.calls[1], "mixer.stereo " + std::to_string(reinterpret_cast<std::intptr_t>(a)) + " " +
                                  std::to_string(reinterpret_cast<std::intptr_t>(b)) + " 9 2");
    s.machine->Save(reinterpret_cast<HostDataOutput*>(0x99));
    // 153 is 0x99 in decimal.
    EXPECT_EQ(s.log.calls.back(), "mixer.save 153");
}

TEST(Framework, ExtensionSlots)
{
    Session s;
    s.Init();
    MachineExtension* e = s.machine->GetExtension();
    EXPECT_EQ(e->Operation0(5), 0);
    EXPECT_FALSE(e->Operation1(5));
    EXPECT_FALSE(e->Operation9(1, 2, 3));
    e->Operation2(1, 2);
    e->Operation7(1, 2, 3);
    e->Operation10();
    e->Operation41();
    EXPECT_TRUE(s.log.calls.empty());

    // each forwarding slot reaches its own mixer operation with the arguments in order
    EXPECT_EQ(e->Operation3(11, 12), 1011);
    EXPECT_EQ(e->Operation4(21), 1021);
    EXPECT_EQ(e->Operation5(31, 32), 1031);
    EXPECT_EQ(e->Operation6(41, 42, 43), 1041);
    EXPECT_EQ(e->Operation8(51, 52), 1051);
    // The numbers do not run in parallel: slot 6 reaches mixer operation 5 and slot 8 reaches
    // operation 4. Arguments a slot does not have are logged as 0, and the results above are 1000
    // plus the first argument.
    const std::vector<std::string> expected = {"mixer.1 11 12 0", "mixer.2 21 0 0", "mixer.3 31 32 0",
                                               "mixer.5 41 42 43", "mixer.4 51 52 0"};
    EXPECT_EQ(s.log.calls, expected);
}

TEST(Framework, DestructionDeletesTheMixerOnceAndOnlyAfterInit)
{
    {
        Session s;
        s.Init();
        s.machine->Destroy(DestroyAndFree);
        s.machine = nullptr;
        EXPECT_EQ(s.log.calls, std::vector<std::string>{"mixer.destroy 1"});
    }
    {
        Session s;
        // Without Init the machine never learns of the mixer and leaves it alone, so the test
        // destroys it, after the check for an empty log because that call is logged too.
        FakeMixer* unused = s.mixer;
        s.machine->Destroy(DestroyAndFree);
        s.machine = nullptr;
        EXPECT_TRUE(s.log.calls.empty());
        unused->Destroy(DestroyAndFree);
    }
}

TEST(Framework, NoMixerMeansNoWork)
{
    Session s;
    FakeMixer* unused = s.mixer;
    // Cleared before Init, which then makes its two host calls but has no mixer to initialise.
    s.callbacks.mixer = nullptr;
    s.machine->Init(nullptr);
    EXPECT_EQ(s.log.calls, (std::vector<std::string>{"callbacks.16 -1 -1", "callbacks.29"}));
    s.log.calls.clear();

    float a[2];
    EXPECT_FALSE(s.machine->Work(a, 1, 3));
    EXPECT_FALSE(s.machine->WorkToStereo(a, a, 1, 3));
    s.machine->Save(nullptr);
    MachineExtension* e = s.machine->GetExtension();
    EXPECT_EQ(e->Operation3(1, 2), 0);
    EXPECT_EQ(e->Operation4(1), 0);
    EXPECT_EQ(e->Operation5(1, 2), 0);
    EXPECT_EQ(e->Operation6(1, 2, 3), 0);
    EXPECT_EQ(e->Operation8(1, 2), 0);
    EXPECT_TRUE(s.log.calls.empty());
    unused->Destroy(DestroyAndFree);
}

TEST(Framework, BaseSlotsKeepTheirFixedAnswers)
{
    Session s;
    s.Init();
    // Called through the base interface, the type by which a host knows the machine.
    HostMachineInterface* m = s.machine;
    EXPECT_FALSE(m->HostOperation11(1));
    EXPECT_EQ(m->HostOperation15(), 0);
    EXPECT_FALSE(m->HostOperation16(1, 2, 3));
    EXPECT_EQ(m->HostOperation18(1), -1);
    EXPECT_TRUE(s.log.calls.empty());
}

} // namespace
