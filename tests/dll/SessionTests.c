/*
 * Drives a machine through its function table with a recording host around it and checks what the
 * machine calls, stores and outputs. A typical test starts a session, clears the event log, makes
 * a call and compares the logged host calls, by position, object, slot and arguments, with the
 * expected ones. The log is shared by all sessions, so ClearEvents has to come before the step
 * under test. InitSession must precede whatever needs the mixer. The sound tests send an impulse
 * through and check where it comes out and how large.
 */
#include "HostTests.h"

#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include "Checks.h"
#include "HostObjects.h"
#include "MachineCalls.h"

// The first byte is MasterGain and the second Bypass: 64 gives unity gain and 0 leaves processing
// on. The impulse checks count on these values to get the impulse back delayed but otherwise
// unchanged.
static const uint8_t NeutralParameters[6] = {64, 0, 64, 64, 64, 64};

// masterGain for the "MasterGain" bytes 128 and 0: 10^(+-24 dB / 20).
static const double GainAt128 = 15.848931924611142;
static const double GainAt0 = 0.0630957344480193;

// Gives back the event only when it exists and has the expected kind and slot, so callers test for
// NULL before reading arguments that would mean something else in another call. A wrong object is
// checked too, but the event is still returned.
static const HostEvent* CheckEvent(int index, HostObjectKind kind, int slot, const void* object, const char* what)
{
    const HostEvent* e = EventAt(index);
    if (!CHECK(e != NULL, "%s: host call %d was made", what, index)) return NULL;
    const char* kindName = kind == FromCallbacks ? "callbacks" : "mixer";
    if (!CHECK(e->kind == kind && e->slot == slot, "%s: host call %d is %s slot %d (got %s slot %d)", what, index,
               kindName, slot, e->kind == FromCallbacks ? "callbacks" : "mixer", e->slot)) {
        return NULL;
    }
    CHECK_POINTER(e->object, object, what);
    return e;
}

// Whether [start, start + size) lies inside the heap block that holds the machine.
static bool InsideMachine(const void* machine, const void* start, size_t size)
{
    const uint8_t* base = machine;
    const uint8_t* p = start;
    // _msize accepts only the start of a block from the same C runtime heap, so this works while
    // the machine sits at the start of its own allocation.
    const size_t blockSize = _msize((void*)machine);
    // The range must start after the machine's header and may end exactly at the block's end: for
    // the 13 bytes of global values, p + 13 may equal base + blockSize.
    return p >= base + sizeof(MachineHeader) && p + size <= base + blockSize;
}

// ---- CreateMachine ----

static void CreationTests(void)
{
    BeginGroup("CreateMachine: independent machines and their host fields");
    HostSession a;
    HostSession b;
    // Both machines are alive at once, so different addresses prove separate objects; created one
    // after the other, they could reuse the same block. The two flags make sure that only a
    // session that started is ended.
    const bool haveA = StartSession(&a, 44100);
    const bool haveB = StartSession(&b, 44100);
    if (CHECK(haveA && haveB, "two machines created")) {
        CHECK(a.machine != b.machine, "two calls give two machines");
        const MachineHeader* ha = SessionHeader(&a);
        const MachineHeader* hb = SessionHeader(&b);
        CHECK(ha->slots != NULL, "the machine has a virtual table");
        CHECK(InsideMachine(a.machine, ha->globalValues, GlobalValueBytes),
              "globalValuesPtr points at 13 bytes inside the machine object");
        CHECK(InsideMachine(b.machine, hb->globalValues, GlobalValueBytes),
              "the second machine's globalValuesPtr points into its own object");
        ExtensionHeader* ea = CallGetExtension(a.machine);
        ExtensionHeader* eb = CallGetExtension(b.machine);
        CHECK(InsideMachine(a.machine, ea, sizeof *ea), "the extension lies inside the machine object");
        CHECK(ea != eb, "each machine has its own extension");
        CHECK(ea->slots != NULL, "the extension has a virtual table");
        CHECK_POINTER(ea->hostMixer, NULL, "the extension's hostMixer before Init");
    }
    if (haveA) EndSession(&a);
    if (haveB) EndSession(&b);
    EndGroup();
}

// ---- Before Init ----

static void BeforeInitTests(void)
{
    BeginGroup("Before Init: nothing reaches a mixer the machine does not have");
    HostSession s;
    if (!CHECK(StartSession(&s, 44100), "machine created")) {
        EndGroup();
        return;
    }
    float buffer[8] = {0};
    ExtensionHeader* extension = CallGetExtension(s.machine);
    ClearEvents();
    CHECK(!CallWork(s.machine, buffer, 4, 3), "Work before Init returns false");
    CHECK(!CallWorkToStereo(s.machine, buffer, buffer, 4, 3), "WorkToStereo before Init returns false");
    CallSave(s.machine, &s.dataOutput);
    // Each slot gets as many arguments as in the Forwarders table, since the callee pops them. The
    // values are arbitrary: nothing may be forwarded, as the log must stay empty.
    CallExtension2(extension, 3, 1, 2);
    CallExtension1(extension, 4, 1);
    CallExtension2(extension, 5, 1, 2);
    CallExtension3(extension, 6, 1, 2, 3);
    CallExtension2(extension, 8, 1, 2);
    CHECK_INT(EventCount(), 0, "host calls before Init");

    // Destroyed before Init: no mixer was ever fetched, so none may be deleted.
    CallDestroy(s.machine, 1u);
    // The machine no longer exists after the call above, so the session must not keep its address
    // when EndSession runs.
    s.machine = NULL;
    CHECK_INT(EventCount(), 0, "host calls while destroying a machine that was never initialised");
    CHECK_INT(s.mixerRecord.destroyCalls, 0, "mixer deletions by a machine that was never initialised");
    EndSession(&s);
    EndGroup();
}

// ---- Init ----

static void InitTests(void)
{
    BeginGroup("Init: the handshake as the host sees it");
    HostSession s;
    if (!CHECK(StartSession(&s, 44100), "machine created")) {
        EndGroup();
        return;
    }
    MachineHeader* header = SessionHeader(&s);
    TestMixer* mixer = SessionMixer(&s);
    // Two recognisable values for fields the machine does not own. They are stored before Init so
    // that a write by Init, Work or WorkToStereo shows at the end.
    void* const reservedA = (void*)0x5A5A0001;
    void* const reservedB = (void*)0x5A5A0002;
    header->reservedA = reservedA;
    header->reservedB = reservedB;
    ExtensionHeader* extension = CallGetExtension(s.machine);

    ClearEvents();
    InitSession(&s);
    // The order is fixed: fetch the mixer, register the extension, pass the data input to the
    // mixer. CheckEvent addresses the calls by index, so an added or swapped call fails here.
    CHECK_INT(EventCount(), 3, "host calls made by Init");
    const HostEvent* e = CheckEvent(0, FromCallbacks, CallbacksGetMixer, &s.callbacks, "Init asks for the mixer");
    if (e != NULL) {
        CHECK_INT(e->args[0], -1, "first argument of callbacks 16");
        CHECK_INT(e->args[1], -1, "second argument of callbacks 16");
    }
    e = CheckEvent(1, FromCallbacks, CallbacksRegisterExtension, &s.callbacks, "Init registers the extension");
    if (e != NULL) {
        CHECK_POINTER((const void*)e->args[0], extension, "the registered extension is the machine's");
        // This value and the next were captured while the registration call ran, so they show that
        // both links were already set by then; the checks after Init could not tell.
        CHECK_POINTER(e->mixerMachine, s.machine, "mixer->machine when the extension is registered");
        CHECK_POINTER(e->extensionMixer, mixer, "the extension's hostMixer when it is registered");
    }
    e = CheckEvent(2, FromMixer, MixerInit, mixer, "Init hands the data input to the mixer");
    if (e != NULL) CHECK_POINTER((const void*)e->args[0], &s.dataInput, "the mixer's data input");

    CHECK_POINTER(mixer->machine, s.machine, "mixer->machine after Init");
    CHECK_POINTER(extension->hostMixer, mixer, "the extension's hostMixer after Init");
    CHECK_POINTER(header->timingInfo, &s.timing, "timingInfo after Init");
    CHECK_POINTER(header->callbacks, &s.callbacks, "callbacks after Init");

    // A little work, then the fields the machine must leave alone.
    float buffer[64] = {0};
    SetParameters(&s, NeutralParameters);
    CallWork(s.machine, buffer, 32, 3);
    CallWorkToStereo(s.machine, buffer, buffer, 32, 3);
    CHECK_POINTER(header->reservedA, reservedA, "reservedA after a session");
    CHECK_POINTER(header->reservedB, reservedB, "reservedB after a session");
    EndSession(&s);
    EndGroup();
}

// ---- The extension ----

typedef struct Forwarder {
    int slot;
    int mixerOperation;
    int argumentCount;
} Forwarder;

// Slot and operation numbers do not run in parallel: slot 6 goes with MixerOperation5 and slot 8
// with MixerOperation4, so the pairing has to be listed.
static const Forwarder Forwarders[] = {
    {3, MixerOperation1, 2}, {4, MixerOperation2, 1}, {5, MixerOperation3, 2},
    {6, MixerOperation5, 3}, {8, MixerOperation4, 2},
};

static void ExtensionTests(void)
{
    BeginGroup("The extension: forwarding to the mixer and fixed answers");
    HostSession s;
    if (!CHECK(StartSession(&s, 44100), "machine created")) {
        EndGroup();
        return;
    }
    InitSession(&s);
    TestMixer* mixer = SessionMixer(&s);
    ExtensionHeader* extension =
        s.callbacks.registeredExtension != NULL
            ? (ExtensionHeader*)s.callbacks.registeredExtension
            : CallGetExtension(s.machine);

    for (size_t i = 0; i < sizeof Forwarders / sizeof Forwarders[0]; ++i) {
        const Forwarder* f = &Forwarders[i];
        // Each slot gets its own argument values, so a mixed-up argument or slot shows: slot 3
        // gets 0x1031 and 0x1032, while slot 8 starts at 0x1081.
        const intptr_t a = 0x1000 + f->slot * 16 + 1;
        const intptr_t b = a + 1;
        const intptr_t c = a + 2;
        ClearEvents();
        // Cleared so that a nonzero lastResult afterwards must come from this call, not from the
        // forwarder tested before.
        mixer->lastResult = 0;
        intptr_t result = 0;
        if (f->argumentCount == 1) result = CallExtension1(extension, f->slot, a);
        if (f->argumentCount == 2) result = CallExtension2(extension, f->slot, a, b);
        if (f->argumentCount == 3) result = CallExtension3(extension, f->slot, a, b, c);

        char what[80];
        snprintf(what, sizeof what, "extension slot %d reaches mixer operation %d", f->slot, f->mixerOperation);
        CHECK_INT(EventCount(), 1, what);
        const HostEvent* e = CheckEvent(0, FromMixer, f->mixerOperation, mixer, what);
        if (e != NULL) {
            const intptr_t expected[3] = {a, b, c};
            for (int k = 0; k < 3; ++k) {
                // Arguments beyond the slot's count must be logged as 0: for slot 4, with one
                // argument, the expected values are 0x1041, 0 and 0.
                const intptr_t want = k < f->argumentCount ? expected[k] : 0;
                CHECK(e->args[k] == want, "%s: argument %d is %ld (got %ld)", what, k + 1, (long)want,
                      (long)e->args[k]);
            }
        }
        CHECK(mixer->lastResult != 0 && result == mixer->lastResult, "%s: returns the mixer's result %#lx (got %#lx)",
              what, (long)mixer->lastResult, (long)result);
    }

    // These slots answer by themselves, so the log must stay empty although Init has already
    // supplied a mixer.
    ClearEvents();
    CHECK_INT(CallExtension1(extension, 0, 0x77), 0, "extension slot 0 returns 0");
    CHECK(!CallExtensionBool1(extension, 1, 0x77), "extension slot 1 returns false");
    CHECK(!CallExtensionBool3(extension, 9, 0x77, 0x78, 0x79), "extension slot 9 returns false");
    CHECK_INT(EventCount(), 0, "host calls made by extension slots 0, 1 and 9");
    EndSession(&s);
    EndGroup();
}

// ---- Work, WorkToStereo, Save ----

static void WorkForwardingTests(void)
{
    BeginGroup("Work, WorkToStereo and Save go to the mixer unchanged");
    HostSession s;
    if (!CHECK(StartSession(&s, 44100), "machine created")) {
        EndGroup();
        return;
    }
    InitSession(&s);
    TestMixer* mixer = SessionMixer(&s);
    float in[16] = {0};
    float out[16] = {0};

    // Runs with the mixer's answer set to true and then to false, since a single value could not
    // tell a passed-on result from a constant.
    for (int answer = 1; answer >= 0; --answer) {
        mixer->scriptedWork = answer;
        ClearEvents();
        // 77, and 55 further down, are marks to find again in the log, not the size of the
        // 16-float arrays, so the scripted mixer has to answer without touching samples.
        const bool work = CallWork(s.machine, in, 77, 3);
        CHECK(work == (answer != 0), "Work returns the mixer's %s", answer ? "true" : "false");
        const HostEvent* e = CheckEvent(0, FromMixer, MixerWork, mixer, "Work reaches mixer operation 6");
        if (e != NULL) {
            CHECK(e->args[0] == (intptr_t)in && e->args[1] == 77 && e->args[2] == 3,
                  "Work passes (%p, 77, 3) on (got %p, %ld, %ld)", (void*)in, (void*)e->args[0], (long)e->args[1],
                  (long)e->args[2]);
        }

        ClearEvents();
        const bool stereo = CallWorkToStereo(s.machine, in, out, 55, 2);
        CHECK(stereo == (answer != 0), "WorkToStereo returns the mixer's %s", answer ? "true" : "false");
        e = CheckEvent(0, FromMixer, MixerWorkToStereo, mixer, "WorkToStereo reaches mixer operation 7");
        if (e != NULL) {
            CHECK(e->args[0] == (intptr_t)in && e->args[1] == (intptr_t)out && e->args[2] == 55 && e->args[3] == 2,
                  "WorkToStereo passes its four arguments on in order");
        }
        CHECK_INT(EventCount(), 1, "host calls made by WorkToStereo");
    }
    mixer->scriptedWork = -1;

    ClearEvents();
    CallSave(s.machine, &s.dataOutput);
    CHECK_INT(EventCount(), 1, "host calls made by Save");
    const HostEvent* e = CheckEvent(0, FromMixer, MixerSave, mixer, "Save reaches mixer operation 9");
    if (e != NULL) CHECK_POINTER((const void*)e->args[0], &s.dataOutput, "the mixer's data output");
    EndSession(&s);
    EndGroup();
}

// ---- Parameters and sample rate through the host's fields ----

enum { ImpulseFrames = 512 };
static const float ImpulseHeight = 1000.0f;

// One mono buffer with an impulse at sample 0 through Work; with both amounts neutral the
// output is the impulse `delay` samples later, times the master gain, and zero elsewhere.
static void CheckMonoImpulse(HostSession* s, int delay, double gain, const char* what)
{
    static float buffer[ImpulseFrames];
    memset(buffer, 0, sizeof buffer);
    // The longest delay tested is 315, so the impulse leaves within the same 512-sample buffer.
    // Only zeros follow it in, and the next check starts with no remainder of this one.
    buffer[0] = ImpulseHeight;
    CHECK(CallWork(s->machine, buffer, ImpulseFrames, 3), "%s: Work returns true", what);
    // Multiplied in double and rounded to float once, because the comparison below is exact: a
    // machine that rounds differently could miss by one ulp.
    const float expected = (float)((double)ImpulseHeight * gain);
    int misplaced = 0;
    for (int i = 0; i < ImpulseFrames; ++i) {
        if (i != delay && buffer[i] != 0.0f) ++misplaced;
    }
    CHECK(buffer[delay] == expected, "%s: sample %d is %.9g (got %.9g)", what, delay, expected, buffer[delay]);
    CHECK_INT(misplaced, 0, what);
}

// The same through WorkToStereo, with impulses in the left channel at frame 0 and in the
// right at frame 1.
static void CheckStereoImpulse(HostSession* s, int delay, double gain, const char* what)
{
    static float buffer[ImpulseFrames * 2];
    memset(buffer, 0, sizeof buffer);
    buffer[0] = ImpulseHeight;
    // Index 3 is the right channel of frame 1. Half the height tells the channels apart, so a swap
    // cannot pass.
    buffer[3] = ImpulseHeight / 2;
    CHECK(CallWorkToStereo(s->machine, buffer, buffer, ImpulseFrames, 3), "%s: WorkToStereo returns true", what);
    const float left = (float)((double)ImpulseHeight * gain);
    const float right = (float)((double)(ImpulseHeight / 2) * gain);
    const int leftAt = 2 * delay;
    // Twice the frame gives the left sample and one more the right: a delay of 145 puts the two
    // impulses at 290 and 293.
    const int rightAt = 2 * (delay + 1) + 1;
    int misplaced = 0;
    for (int i = 0; i < ImpulseFrames * 2; ++i) {
        if (i != leftAt && i != rightAt && buffer[i] != 0.0f) ++misplaced;
    }
    CHECK(buffer[leftAt] == left && buffer[rightAt] == right,
          "%s: frames %d left and %d right are %.9g, %.9g "
          "(got %.9g, %.9g)",
          what, delay, delay + 1, left, right, buffer[leftAt], buffer[rightAt]);
    CHECK_INT(misplaced, 0, what);
}

// One write of the parameter bytes and the gain the output must then show. Steps run in order on
// one machine, so an expected gain may come from an earlier step, as in the row with all bytes
// 255.
typedef struct ParameterStep {
    uint8_t bytes[6];
    double gain; // 0: bypassed, the buffer comes back unchanged
    const char* what;
} ParameterStep;

// Each step writes only its own bytes; 255 leaves a parameter as it was.
static const ParameterStep ParameterSteps[] = {
    {{64, 0, 64, 64, 64, 64}, 1.0, "the published defaults"},
    {{128, 255, 255, 255, 255, 255}, GainAt128, "MasterGain 128"},
    {{255, 255, 255, 255, 255, 255}, GainAt128, "all bytes 255 after MasterGain 128"},
    {{0, 255, 255, 255, 255, 255}, GainAt0, "MasterGain 0"},
    {{255, 1, 255, 255, 255, 255}, 0.0, "Bypass 1"},
    {{64, 0, 255, 255, 255, 255}, 1.0, "MasterGain 64, Bypass 0"},
};

// A sample rate and the delay, in samples, after which the impulse must come out. The fractions
// are dropped: 48000 Hz gives about 157.8 and 96000 Hz about 315.6, so rounding to nearest would
// fail with 158 and 316.
typedef struct RateRow {
    int32_t samplesPerSecond;
    int delay;
} RateRow;

// The lookahead at each rate: rate * 145 / 44100, truncated.
static const RateRow RateRows[] = {{44100, 145}, {48000, 157}, {22050, 72}, {96000, 315}};

static void ParameterAndRateTests(void)
{
    BeginGroup("Parameters through globalValuesPtr, then slot 2");
    HostSession s;
    if (StartSession(&s, 44100)) {
        InitSession(&s);
        uint8_t* globals = SessionHeader(&s)->globalValues;
        for (size_t i = 0; i < sizeof ParameterSteps / sizeof ParameterSteps[0]; ++i) {
            const ParameterStep* step = &ParameterSteps[i];
            SetParameters(&s, step->bytes);
            // Checked before this step's sound is processed: the machine must not replace a 255
            // with the value it keeps.
            CHECK(memcmp(globals, step->bytes, 6) == 0, "%s: the bytes stay as the host wrote them", step->what);
            // Gain 0 marks bypass, not silence: the impulse must come back at sample 0 with its
            // full height and no delay.
            if (step->gain == 0.0) {
                float buffer[ImpulseFrames] = {ImpulseHeight};
                const float input[ImpulseFrames] = {ImpulseHeight};
                CHECK(CallWork(s.machine, buffer, ImpulseFrames, 3), "%s: Work returns true", step->what);
                CHECK(memcmp(buffer, input, sizeof buffer) == 0, "%s: the buffer comes back unchanged", step->what);
            } else {
                CheckMonoImpulse(&s, 145, step->gain, step->what);
                CheckStereoImpulse(&s, 145, step->gain, step->what);
            }
        }
        EndSession(&s);
    }
    EndGroup();

    BeginGroup("Sample rate through timingInfo, then slot 23 from the mixer");
    for (size_t i = 0; i < sizeof RateRows / sizeof RateRows[0]; ++i) {
        const RateRow* row = &RateRows[i];
        char what[64];
        snprintf(what, sizeof what, "impulse at %ld Hz", (long)row->samplesPerSecond);
        if (!CHECK(StartSession(&s, row->samplesPerSecond), "machine created")) continue;
        InitSession(&s);
        SetParameters(&s, NeutralParameters);
        CheckMonoImpulse(&s, row->delay, 1.0, what);
        CheckStereoImpulse(&s, row->delay, 1.0, what);
        EndSession(&s);
    }
    EndGroup();
}

// ---- Two machines side by side ----

static void IndependenceTests(void)
{
    BeginGroup("Two machines keep their own parameters, rates and mixers");
    HostSession a;
    HostSession b;
    const bool haveA = StartSession(&a, 44100);
    const bool haveB = StartSession(&b, 48000);
    if (CHECK(haveA && haveB, "two machines created")) {
        InitSession(&a);
        InitSession(&b);
        CHECK(SessionMixer(&a)->machine == a.machine && SessionMixer(&b)->machine == b.machine,
              "each mixer knows its own machine");
        CHECK(CallGetExtension(a.machine)->hostMixer == SessionMixer(&a) &&
                  CallGetExtension(b.machine)->hostMixer == SessionMixer(&b),
              "each extension knows its own mixer");
        const uint8_t loud[6] = {128, 0, 64, 64, 64, 64};
        // The neutral bytes go to b first, so if both machines shared storage, the later write to
        // a would show in b's bytes.
        SetParameters(&b, NeutralParameters);
        SetParameters(&a, loud);
        CHECK(memcmp(SessionHeader(&b)->globalValues, NeutralParameters, 6) == 0,
              "writing one machine's bytes leaves the other's alone");
        // Different gains and delays, 145 and 157 samples, make shared state visible. The first
        // machine runs again after the second to show that the second's processing did not disturb
        // it.
        CheckMonoImpulse(&a, 145, GainAt128, "first machine at 44100 Hz, MasterGain 128");
        CheckMonoImpulse(&b, 157, 1.0, "second machine at 48000 Hz, neutral");
        CheckMonoImpulse(&a, 145, GainAt128, "first machine again");
    }
    if (haveA) EndSession(&a);
    if (haveB) EndSession(&b);
    EndGroup();
}

// ---- Destruction ----

static void DestructionTests(void)
{
    BeginGroup("Destruction through slot 0 with flags 1");
    HostSession s;
    if (!CHECK(StartSession(&s, 44100), "machine created")) {
        EndGroup();
        return;
    }
    InitSession(&s);
    SetParameters(&s, NeutralParameters);
    // Taken while the machine still exists; after the destruction this address serves only for
    // comparison with the log.
    TestMixer* mixer = SessionMixer(&s);
    ClearEvents();
    CallDestroy(s.machine, 1u);
    s.machine = NULL;
    // Exactly one call, in contrast to a machine destroyed before Init, which makes none: the
    // machine owns the mixer it fetched and deletes it once, with flags 1.
    CHECK_INT(EventCount(), 1, "host calls made by the destruction");
    const HostEvent* e = CheckEvent(0, FromMixer, MixerDestroy, mixer, "the machine deletes its mixer");
    if (e != NULL) CHECK_INT(e->args[0], 1, "flags of the mixer's slot 0");
    CHECK_INT(s.mixerRecord.destroyCalls, 1, "calls of the mixer's slot 0");
    CHECK_INT(s.mixerRecord.destroyFlags, 1, "flags of the mixer's slot 0");
    EndSession(&s);
    EndGroup();
}

// Each group starts its own sessions, so one that returns early takes away nothing the next relies
// on.
void RunSessionTests(void)
{
    CreationTests();
    BeforeInitTests();
    InitTests();
    ExtensionTests();
    WorkForwardingTests();
    ParameterAndRateTests();
    IndependenceTests();
    DestructionTests();
}
