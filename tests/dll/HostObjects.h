#pragma once

// The host's side of the boundary: a callbacks object and a host mixer written from
// what the machine relies on, and a log of every call the machine makes into them.

#include "MachineAbi.h"

// ---- The call log ----

typedef enum HostObjectKind { FromCallbacks, FromMixer } HostObjectKind;

typedef struct HostEvent {
    HostObjectKind kind;
    int slot;
    const void* object;
    intptr_t args[4];
    // For callbacks 29: what the host could see of the handshake at that moment.
    const void* mixerMachine;
    const void* extensionMixer;
} HostEvent;

void ClearEvents(void);
int EventCount(void);
const HostEvent* EventAt(int index);
// Calls into slots that the machine must never use. Never cleared.
int UnexpectedCallCount(void);

// ---- The host mixer ----

// Survives the mixer itself, so the host can see how it was deleted.
typedef struct MixerRecord {
    int destroyCalls;
    unsigned destroyFlags;
    bool freed;
} MixerRecord;

typedef struct TestMixer {
    const AnySlot* slots;
    void* machine; // written by the machine's Init
    // The rest is the host's own.
    MixerRecord* record;
    int scriptedWork;    // -1: operations 6 and 7 process through the machine; 0 or 1: answer that
    intptr_t lastResult; // what the last of operations 1 to 5 returned
} TestMixer;

// Allocated on the heap, as the host does; its operation 0 with bit 0 frees it.
TestMixer* NewTestMixer(MixerRecord* record);

// ---- The callbacks object ----

typedef struct TestCallbacks {
    const AnySlot* slots;
    TestMixer* mixer; // what operation 16 hands out for (-1, -1)
    bool mixerHandedOut;
    const void* registeredExtension;
} TestCallbacks;

void InitTestCallbacks(TestCallbacks* callbacks, TestMixer* mixer);

// ---- One machine with everything a host gives it ----

typedef struct HostSession {
    void* machine;
    TestCallbacks callbacks;
    MixerRecord mixerRecord;
    HostTimingInfo timing;
    HostDataInput dataInput;
    HostDataOutput dataOutput;
} HostSession;

extern CreateMachineFn CreateMachine;

// Creates a machine and writes its timingInfo and callbacks; false if creation failed.
bool StartSession(HostSession* session, int32_t samplesPerSecond);
// The machine's Init: the mixer's operation 8 then runs InitProcessing.
void InitSession(HostSession* session);
// Writes the six published parameter bytes through globalValuesPtr and applies them.
void SetParameters(HostSession* session, const uint8_t bytes[6]);
// Destroys the machine through slot 0 with bit 0 set, and frees a mixer it never took.
void EndSession(HostSession* session);

TestMixer* SessionMixer(const HostSession* session);
MachineHeader* SessionHeader(const HostSession* session);
