#pragma once

// Calls into the machine and its extension the way the host makes them: fetch the entry
// from the object's table and call it with the thiscall convention.

#include "MachineAbi.h"

AnySlot SlotOf(const void* object, int slot);

void* CallDestroy(void* machine, unsigned flags);
void CallInit(void* machine, HostDataInput* input);
void CallApplyParameters(void* machine);
bool CallWork(void* machine, float* samples, int count, int mode);
bool CallWorkToStereo(void* machine, float* in, float* out, int count, int mode);
void CallSave(void* machine, HostDataOutput* output);
const char* CallDescribeValue(void* machine, int index, int value);
ExtensionHeader* CallGetExtension(void* machine);
bool CallProcessMono(void* machine, float* samples, int count, int mode);
bool CallProcessStereo(void* machine, float* samples, int frames, int mode);
void CallInitProcessing(void* machine, int32_t unused);

// Extension slots by their argument counts; results are 32-bit values or bools.
intptr_t CallExtension1(ExtensionHeader* extension, int slot, intptr_t a);
intptr_t CallExtension2(ExtensionHeader* extension, int slot, intptr_t a, intptr_t b);
intptr_t CallExtension3(ExtensionHeader* extension, int slot, intptr_t a, intptr_t b, intptr_t c);
bool CallExtensionBool1(ExtensionHeader* extension, int slot, intptr_t a);
bool CallExtensionBool3(ExtensionHeader* extension, int slot, intptr_t a, intptr_t b, intptr_t c);

// Calls `fn` with `self` in ECX and `count` 32-bit arguments on the stack, and reports how
// many bytes of them the callee left there: 0 when it popped exactly what it was given,
// as every thiscall operation must. Returns EAX (for a bool result, look at its low byte).
uint32_t ProbeThiscall(AnySlot fn, void* self, const uint32_t* args, int count, int32_t* bytesLeft);
