/*
 * Plays the host for a machine under test. Function tables stand in for the host's virtual tables,
 * and each operation logs its arguments before it answers, so tests can read back which calls came
 * and in what order. A session ties the parts together: StartSession builds mixer, callbacks and
 * machine, InitSession lets the machine fetch the mixer and prepare, and EndSession tears
 * everything down. The log and its counters are static and shared by all sessions.
 */
#include "HostObjects.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "MachineCalls.h"

// Must be set to the library's entry point before the first StartSession.
CreateMachineFn CreateMachine;

// ---- The call log ----

enum { EventCapacity = 64 };
static HostEvent events[EventCapacity];
static int eventCount;
static int unexpectedCalls;

// Old entries stay in the array until they are overwritten, so a pointer from EventAt should not
// be kept across this call.
void ClearEvents(void)
{
    eventCount = 0;
}

// Counts calls beyond the log's capacity too: after 70 calls it returns 70, while EventAt answers
// null from index 64 on.
int EventCount(void)
{
    return eventCount;
}

const HostEvent* EventAt(int index)
{
    return index >= 0 && index < eventCount && index < EventCapacity ? &events[index] : NULL;
}

int UnexpectedCallCount(void)
{
    return unexpectedCalls;
}

static HostEvent* Record(HostObjectKind kind, int slot, const void* object, intptr_t a, intptr_t b, intptr_t c,
                         intptr_t d)
{
    // Takes the calls that no longer fit, so callers get a writable entry and need no null check.
    static HostEvent overflow;
    HostEvent* e = eventCount < EventCapacity ? &events[eventCount] : &overflow;
    ++eventCount;
    // Entries are reused after ClearEvents; without this, the two handshake fields would still
    // show an earlier call.
    memset(e, 0, sizeof *e);
    e->kind = kind;
    e->slot = slot;
    e->object = object;
    e->args[0] = a;
    e->args[1] = b;
    e->args[2] = c;
    e->args[3] = d;
    return e;
}

// Printed at once: a call with arguments this slot does not pop may not return cleanly.
static void RecordUnexpected(const char* object, int slot)
{
    ++unexpectedCalls;
    printf("FAIL unexpected call: %s slot %d\n", object, slot);
    fflush(stdout);
}

// ---- The host mixer ----

static THISCALL void* MixerDestroyOp(TestMixer* self, unsigned flags)
{
    Record(FromMixer, MixerDestroy, self, (intptr_t)flags, 0, 0, 0);
    // Read before the free below, since self is gone afterwards. The record lives outside the
    // mixer and can still be inspected.
    MixerRecord* record = self->record;
    ++record->destroyCalls;
    record->destroyFlags = flags;
    if ((flags & 1u) != 0) {
        record->freed = true;
        free(self);
    }
    return self;
}

// Operations 1 to 5 answer a value that tells the operation and its first argument apart.
static intptr_t MixerAnswer(TestMixer* self, int op, intptr_t a)
{
    // Operation 2 with first argument 7 answers 0x4D020007. Only the low 16 bits of the argument
    // are kept, and the result is stored so a test can compare it with what came out of the
    // machine.
    self->lastResult = (intptr_t)(0x4D000000 | (op << 16) | (a & 0xFFFF));
    return self->lastResult;
}

static THISCALL intptr_t MixerOperation1Op(TestMixer* self, intptr_t a, intptr_t b)
{
    Record(FromMixer, MixerOperation1, self, a, b, 0, 0);
    return MixerAnswer(self, 1, a);
}

static THISCALL intptr_t MixerOperation2Op(TestMixer* self, intptr_t a)
{
    Record(FromMixer, MixerOperation2, self, a, 0, 0, 0);
    return MixerAnswer(self, 2, a);
}

static THISCALL intptr_t MixerOperation3Op(TestMixer* self, intptr_t a, intptr_t b)
{
    Record(FromMixer, MixerOperation3, self, a, b, 0, 0);
    return MixerAnswer(self, 3, a);
}

static THISCALL intptr_t MixerOperation4Op(TestMixer* self, intptr_t a, intptr_t b)
{
    Record(FromMixer, MixerOperation4, self, a, b, 0, 0);
    return MixerAnswer(self, 4, a);
}

static THISCALL intptr_t MixerOperation5Op(TestMixer* self, intptr_t a, intptr_t b, intptr_t c)
{
    Record(FromMixer, MixerOperation5, self, a, b, c, 0);
    return MixerAnswer(self, 5, a);
}

// A host mixer hands the host's buffer to the machine's own processing.
static THISCALL bool MixerWorkOp(TestMixer* self, float* samples, int count, int mode)
{
    Record(FromMixer, MixerWork, self, (intptr_t)samples, count, mode, 0);
    // A scripted answer returns without calling the machine, so the samples stay untouched.
    if (self->scriptedWork >= 0) return self->scriptedWork != 0;
    return CallProcessMono(self->machine, samples, count, mode);
}

// The stereo frames go from `in` to `out`, where the machine shapes them in place.
static THISCALL bool MixerWorkToStereoOp(TestMixer* self, float* in, float* out, int count, int mode)
{
    Record(FromMixer, MixerWorkToStereo, self, (intptr_t)in, (intptr_t)out, count, mode);
    if (self->scriptedWork >= 0) return self->scriptedWork != 0;
    // A frame is two floats, so 100 frames move 800 bytes. memmove allows the buffers to overlap,
    // and the test on count keeps a negative number from becoming a huge size. With a null input,
    // the machine works on what out already holds.
    if (in != NULL && in != out && count > 0) memmove(out, in, (size_t)count * 2 * sizeof(float));
    return CallProcessStereo(self->machine, out, count, mode);
}

// Once the machine has handed over its data, the mixer prepares its processing.
static THISCALL void MixerInitOp(TestMixer* self, HostDataInput* input)
{
    Record(FromMixer, MixerInit, self, (intptr_t)input, 0, 0, 0);
    // The machine must have written its own address into the mixer before it calls this operation;
    // otherwise no preparation takes place.
    if (self->machine != NULL) CallInitProcessing(self->machine, 0);
}

static THISCALL void MixerSaveOp(TestMixer* self, HostDataOutput* output)
{
    Record(FromMixer, MixerSave, self, (intptr_t)output, 0, 0, 0);
}

// The order must follow HostMixerSlot. The casts hide each function's real type, so the compiler
// cannot notice two swapped entries.
static const AnySlot MixerSlots[MixerSlotCount] = {
    (AnySlot)MixerDestroyOp,    (AnySlot)MixerOperation1Op, (AnySlot)MixerOperation2Op, (AnySlot)MixerOperation3Op,
    (AnySlot)MixerOperation4Op, (AnySlot)MixerOperation5Op, (AnySlot)MixerWorkOp,       (AnySlot)MixerWorkToStereoOp,
    (AnySlot)MixerInitOp,       (AnySlot)MixerSaveOp,
};

TestMixer* NewTestMixer(MixerRecord* record)
{
    // From the heap because the mixer is released with free, either by its own operation 0 or by
    // the session.
    TestMixer* mixer = malloc(sizeof *mixer);
    if (mixer == NULL) return NULL;
    mixer->slots = MixerSlots;
    mixer->machine = NULL;
    mixer->record = record;
    // Processing goes through the machine until a test sets 0 or 1 here.
    mixer->scriptedWork = -1;
    mixer->lastResult = 0;
    memset(record, 0, sizeof *record);
    return mixer;
}

// ---- The callbacks object ----

static THISCALL void* CallbacksGetMixerOp(TestCallbacks* self, int32_t a, int32_t b)
{
    Record(FromCallbacks, CallbacksGetMixer, self, a, b, 0, 0);
    // Any other pair gets null and leaves the flag alone. The flag marks the change of owner: from
    // then on the machine must delete the mixer, and EndSession does not.
    if (a != -1 || b != -1) return NULL;
    self->mixerHandedOut = true;
    return self->mixer;
}

static THISCALL intptr_t CallbacksRegisterExtensionOp(TestCallbacks* self, ExtensionHeader* extension)
{
    HostEvent* e = Record(FromCallbacks, CallbacksRegisterExtension, self, (intptr_t)extension, 0, 0, 0);
    // Copied during the call, because a later look at the mixer and the extension would not show
    // whether they were linked before registration.
    e->mixerMachine = self->mixer != NULL ? self->mixer->machine : NULL;
    e->extensionMixer = extension != NULL ? extension->hostMixer : NULL;
    self->registeredExtension = extension;
    return 1;
}

// Every other slot of the host's table: the machine has no business calling them.
#define UNEXPECTED_SLOT(n) \
    static THISCALL void CallbacksSlot##n(TestCallbacks* self) \
    { \
        (void)self; \
        RecordUnexpected("callbacks", n); \
    }
// Slots 16 and 29 are left out of this list because they have real operations above.
UNEXPECTED_SLOT(0)
UNEXPECTED_SLOT(1)
UNEXPECTED_SLOT(2)
UNEXPECTED_SLOT(3)
UNEXPECTED_SLOT(4)
UNEXPECTED_SLOT(5)
UNEXPECTED_SLOT(6)
UNEXPECTED_SLOT(7)
UNEXPECTED_SLOT(8)
UNEXPECTED_SLOT(9)
UNEXPECTED_SLOT(10)
UNEXPECTED_SLOT(11)
UNEXPECTED_SLOT(12)
UNEXPECTED_SLOT(13)
UNEXPECTED_SLOT(14)
UNEXPECTED_SLOT(15)
UNEXPECTED_SLOT(17)
UNEXPECTED_SLOT(18)
UNEXPECTED_SLOT(19)
UNEXPECTED_SLOT(20)
UNEXPECTED_SLOT(21)
UNEXPECTED_SLOT(22)
UNEXPECTED_SLOT(23)
UNEXPECTED_SLOT(24)
UNEXPECTED_SLOT(25)
UNEXPECTED_SLOT(26)
UNEXPECTED_SLOT(27)
UNEXPECTED_SLOT(28)
UNEXPECTED_SLOT(30)
UNEXPECTED_SLOT(31)
#undef UNEXPECTED_SLOT

static const AnySlot CallbacksSlots[CallbacksSlotCount] = {
    (AnySlot)CallbacksSlot0,  (AnySlot)CallbacksSlot1,      (AnySlot)CallbacksSlot2,
    (AnySlot)CallbacksSlot3,  (AnySlot)CallbacksSlot4,      (AnySlot)CallbacksSlot5,
    (AnySlot)CallbacksSlot6,  (AnySlot)CallbacksSlot7,      (AnySlot)CallbacksSlot8,
    (AnySlot)CallbacksSlot9,  (AnySlot)CallbacksSlot10,     (AnySlot)CallbacksSlot11,
    (AnySlot)CallbacksSlot12, (AnySlot)CallbacksSlot13,     (AnySlot)CallbacksSlot14,
    (AnySlot)CallbacksSlot15, (AnySlot)CallbacksGetMixerOp, (AnySlot)CallbacksSlot17,
    (AnySlot)CallbacksSlot18, (AnySlot)CallbacksSlot19,     (AnySlot)CallbacksSlot20,
    (AnySlot)CallbacksSlot21, (AnySlot)CallbacksSlot22,     (AnySlot)CallbacksSlot23,
    (AnySlot)CallbacksSlot24, (AnySlot)CallbacksSlot25,     (AnySlot)CallbacksSlot26,
    (AnySlot)CallbacksSlot27, (AnySlot)CallbacksSlot28,     (AnySlot)CallbacksRegisterExtensionOp,
    (AnySlot)CallbacksSlot30, (AnySlot)CallbacksSlot31,
};

void InitTestCallbacks(TestCallbacks* callbacks, TestMixer* mixer)
{
    callbacks->slots = CallbacksSlots;
    callbacks->mixer = mixer;
    callbacks->mixerHandedOut = false;
    callbacks->registeredExtension = NULL;
}

// ---- Sessions ----

bool StartSession(HostSession* session, int32_t samplesPerSecond)
{
    // Clears the whole session, so it has to come before the mixer and callbacks are set up. The
    // session must not be moved afterwards: the machine holds pointers to its timing and
    // callbacks, and the mixer one to its record.
    memset(session, 0, sizeof *session);
    TestMixer* mixer = NewTestMixer(&session->mixerRecord);
    if (mixer == NULL) return false;
    InitTestCallbacks(&session->callbacks, mixer);
    session->timing.samplesPerSecond = samplesPerSecond;
    session->machine = CreateMachine();
    if (session->machine == NULL) {
        // No machine exists to take over the mixer, so it is freed here.
        free(mixer);
        return false;
    }
    MachineHeader* header = SessionHeader(session);
    // Both pointers are written before InitSession, since the machine reaches the host only
    // through them.
    header->timingInfo = &session->timing;
    header->callbacks = &session->callbacks;
    return true;
}

void InitSession(HostSession* session)
{
    CallInit(session->machine, &session->dataInput);
}

void SetParameters(HostSession* session, const uint8_t bytes[6])
{
    // Only the first 6 of the 13 value bytes are written; the rest keep what they held. The values
    // are applied afterwards, in one call.
    memcpy(SessionHeader(session)->globalValues, bytes, 6);
    CallApplyParameters(session->machine);
}

void EndSession(HostSession* session)
{
    // Bit 0 makes the machine free its own memory, so the pointer is dropped at once.
    if (session->machine != NULL) CallDestroy(session->machine, 1u);
    session->machine = NULL;
    // Frees the mixer only if the machine never received it; otherwise it would be released twice.
    // With both pointers cleared, a second EndSession does nothing, and mixerRecord stays
    // readable.
    if (!session->callbacks.mixerHandedOut) free(session->callbacks.mixer);
    session->callbacks.mixer = NULL;
}

TestMixer* SessionMixer(const HostSession* session)
{
    // Null once EndSession has run.
    return session->callbacks.mixer;
}

MachineHeader* SessionHeader(const HostSession* session)
{
    // The cast relies on the machine object starting with the table pointer and the five fields of
    // MachineHeader.
    return (MachineHeader*)session->machine;
}
