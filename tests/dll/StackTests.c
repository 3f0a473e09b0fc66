#include "HostTests.h"

#include <stdio.h>

#include "Checks.h"
#include "HostObjects.h"
#include "MachineCalls.h"

// Every operation must pop exactly the arguments the host pushes; one that pops more or
// fewer corrupts the host's stack on return. Each slot is called with its own argument
// count through the probe, and the slots with fixed results are checked at the same time.

typedef enum Result { AnyResult, BoolResult, Int32Result, PointerResult } Result;

typedef struct SlotRow {
    int slot;
    int argumentCount;
    Result result;
    uint32_t expected;
} SlotRow;

// The machine's slots that can be called at any time after Init without side effects on
// the host. Slot 8 (commands open windows) and 1 (Init) are left out; slot 0 is checked
// last, on its own.
static const SlotRow MachineRows[] = {
    {2, 0, AnyResult, 0},    {3, 3, BoolResult, 1},  {4, 4, BoolResult, 1},  {5, 0, AnyResult, 0},
    {6, 1, AnyResult, 0},    {7, 0, AnyResult, 0},   {9, 1, AnyResult, 0},   {10, 1, AnyResult, 0},
    {11, 1, BoolResult, 0},  {12, 3, AnyResult, 0},  {13, 1, AnyResult, 0},  {14, 2, PointerResult, 0},
    {15, 0, Int32Result, 0}, {16, 3, BoolResult, 0}, {17, 0, AnyResult, 0},  {18, 1, Int32Result, 0xFFFFFFFFu},
    {19, 0, AnyResult, 0},   {20, 1, AnyResult, 0},  {21, 3, BoolResult, 0}, {22, 3, BoolResult, 0},
    {23, 1, AnyResult, 0},   {24, 1, AnyResult, 0},
};

// Extension slots 0 to 9 by their argument counts; 10 to 41 take none.
static const int ExtensionArgumentCounts[10] = {1, 1, 2, 2, 1, 2, 3, 3, 2, 3};

static bool ResultMatches(const SlotRow* row, uint32_t eax)
{
    switch (row->result) {
    case BoolResult:
        return (eax & 0xFFu) == row->expected;
    case Int32Result:
    case PointerResult:
        return eax == row->expected;
    case AnyResult:
        break;
    }
    return true;
}

static void FillArguments(uint32_t args[4], float* buffer, int slot)
{
    // Buffers for the work and processing slots; mode 0 makes processing a plain reset.
    args[0] = (uint32_t)(uintptr_t)buffer;
    args[1] = 16;
    args[2] = 0;
    args[3] = 0;
    if (slot == MachineWorkToStereo) {
        args[1] = (uint32_t)(uintptr_t)buffer;
        args[2] = 16;
        args[3] = 3;
    } else if (slot == MachineWork) {
        args[2] = 3;
    } else if (slot == MachineDescribeValue) {
        args[0] = ParameterRows; // no such parameter
        args[1] = 0;
    } else if (slot != MachineProcessMono && slot != MachineProcessStereo) {
        args[0] = 0x11;
        args[1] = 0x22;
        args[2] = 0x33;
    }
}

void RunStackTests(void)
{
    BeginGroup("Stack discipline and fixed results of every callable slot");
    HostSession s;
    if (!CHECK(StartSession(&s, 44100), "machine created")) {
        EndGroup();
        return;
    }
    InitSession(&s);
    SetParameters(&s, (const uint8_t[6]){255, 255, 255, 255, 255, 255});
    SessionMixer(&s)->scriptedWork = 1;
    static float buffer[64];
    uint32_t args[4];

    for (size_t i = 0; i < sizeof MachineRows / sizeof MachineRows[0]; ++i) {
        const SlotRow* row = &MachineRows[i];
        FillArguments(args, buffer, row->slot);
        int32_t left = -1;
        const uint32_t eax = ProbeThiscall(SlotOf(s.machine, row->slot), s.machine, args, row->argumentCount, &left);
        CHECK(left == 0, "machine slot %d pops its %d arguments (left %ld bytes)", row->slot, row->argumentCount,
              (long)left);
        CHECK(ResultMatches(row, eax), "machine slot %d returns %#lx (got %#lx)", row->slot,
              (unsigned long)row->expected, (unsigned long)eax);
    }

    ExtensionHeader* extension = CallGetExtension(s.machine);
    const uint32_t extensionArgs[3] = {0x44, 0x55, 0x66};
    for (int slot = 0; slot < ExtensionSlotCount; ++slot) {
        const int count = slot < 10 ? ExtensionArgumentCounts[slot] : 0;
        int32_t left = -1;
        ProbeThiscall(SlotOf(extension, slot), extension, extensionArgs, count, &left);
        CHECK(left == 0, "extension slot %d pops its %d arguments (left %ld bytes)", slot, count, (long)left);
    }

    int32_t left = -1;
    const uint32_t flags = 1;
    ProbeThiscall(SlotOf(s.machine, MachineDestroy), s.machine, &flags, 1, &left);
    s.machine = NULL;
    CHECK(left == 0, "machine slot 0 pops its flags (left %ld bytes)", (long)left);
    EndSession(&s);
    EndGroup();
}
