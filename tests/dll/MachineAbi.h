#pragma once

// The machine's binary interface as a host sees it, declared from the host's side alone:
// the exported entry points, the description records, the data members the host reads
// and writes by position, and the slot numbers of every virtual table involved. Nothing
// here comes from the library's own declarations, so a wrong declaration there cannot
// agree with itself here.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Member operations on both sides of the boundary: `this` in ECX, the callee pops its
// arguments. Every table entry is stored as an AnySlot and cast to its own type.
#define THISCALL __attribute__((thiscall))
typedef void (*AnySlot)(void);

// ---- Entry points (C calling convention) and the static description ----

typedef struct ParameterDescriptor {
    int32_t type;
    const char* name;
    const char* description;
    int32_t minimum;
    int32_t maximum;
    int32_t noValue;
    int32_t flags;
    int32_t defaultValue;
} ParameterDescriptor;

typedef struct MachineInfoRecord {
    int32_t machineType;
    int32_t interfaceVersion;
    int32_t flags;
    int32_t minTracks;
    int32_t maxTracks;
    int32_t globalParameterCount;
    int32_t trackParameterCount;
    const ParameterDescriptor* const* parameters;
    int32_t attributeCount;
    const void* attributes;
    const char* name;
    const char* shortName;
    const char* author;
    const char* commandText;
} MachineInfoRecord;

typedef const MachineInfoRecord*(__cdecl* GetInfoFn)(void);
typedef void*(__cdecl* CreateMachineFn)(void);

enum { ParameterRows = 13, GlobalValueBytes = 13, NoNewValue = 255 };

// ---- Host records ----

// The machine reads the third field, the sample rate; the rest is the host's own.
typedef struct HostTimingInfo {
    int32_t hostField0;
    int32_t hostField1;
    int32_t samplesPerSecond;
    int32_t hostFields[3];
} HostTimingInfo;

// Passed through the machine unopened.
typedef struct HostDataInput {
    uint8_t bytes[16];
} HostDataInput;
typedef struct HostDataOutput {
    uint8_t bytes[16];
} HostDataOutput;

// ---- The machine object ----

// The table pointer, then five pointer-sized fields the host reads and writes.
typedef struct MachineHeader {
    const AnySlot* slots;
    uint8_t* globalValues;
    void* reservedA;
    void* reservedB;
    HostTimingInfo* timingInfo;
    void* callbacks;
} MachineHeader;

enum MachineSlot {
    MachineDestroy = 0,         // (flags): bit 0 frees the memory
    MachineInit = 1,            // (HostDataInput*)
    MachineApplyParameters = 2, // ()
    MachineWork = 3,            // (3 args) -> bool
    MachineWorkToStereo = 4,    // (4 args) -> bool
    MachineSave = 6,            // (HostDataOutput*)
    MachineCommand = 8,         // (number)
    MachineDescribeValue = 14,  // (index, value) -> text
    MachineGetExtension = 19,   // () -> extension
    MachineProcessMono = 21,    // (samples, count, mode) -> bool
    MachineProcessStereo = 22,  // (samples, frames, mode) -> bool
    MachineInitProcessing = 23, // (unused)
    MachineSlotCount = 25,
};

// The second interface object the machine registers with the host.
typedef struct ExtensionHeader {
    const AnySlot* slots;
    void* hostMixer;
} ExtensionHeader;

enum { ExtensionSlotCount = 42 };

// ---- The host's objects as the machine calls them ----

enum HostCallbacksSlot {
    CallbacksGetMixer = 16,          // (-1, -1) -> the host mixer
    CallbacksRegisterExtension = 29, // (extension)
    CallbacksSlotCount = 32,         // the host's table is at least this long
};

enum HostMixerSlot {
    MixerDestroy = 0,      // (flags)
    MixerOperation1 = 1,   // (a, b)
    MixerOperation2 = 2,   // (a)
    MixerOperation3 = 3,   // (a, b)
    MixerOperation4 = 4,   // (a, b)
    MixerOperation5 = 5,   // (a, b, c)
    MixerWork = 6,         // (samples, count, mode) -> bool
    MixerWorkToStereo = 7, // (in, out, count, mode) -> bool
    MixerInit = 8,         // (HostDataInput*)
    MixerSave = 9,         // (HostDataOutput*)
    MixerSlotCount = 10,
};

_Static_assert(sizeof(void*) == 4, "the host is a 32-bit program");
_Static_assert(sizeof(ParameterDescriptor) == 32, "descriptor layout");
_Static_assert(offsetof(MachineInfoRecord, parameters) == 28, "record layout");
_Static_assert(offsetof(MachineInfoRecord, commandText) == 52, "record layout");
_Static_assert(offsetof(HostTimingInfo, samplesPerSecond) == 8, "timing layout");
_Static_assert(offsetof(MachineHeader, timingInfo) == 16, "machine layout");
_Static_assert(offsetof(MachineHeader, callbacks) == 20, "machine layout");
_Static_assert(offsetof(ExtensionHeader, hostMixer) == 4, "extension layout");
