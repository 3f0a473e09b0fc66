/*
 * Calls functions through an object's function table from plain C: each wrapper asks SlotOf for an
 * entry, casts it to the matching THISCALL type and calls it with the object itself as first
 * argument. Machine wrappers use fixed slot constants, while the extension wrappers take the slot
 * number from the caller. ProbeThiscall instead pushes its arguments last to first and compares
 * the stack pointer before the pushes with the one after the call. With three arguments (12
 * bytes), a callee that pops 8 gives 4 in bytesLeft, and one that pops 16 gives -4.
 */
#include "MachineCalls.h"

// In 32-bit thiscall the object travels in ECX and the callee pops the remaining arguments. A type
// here must therefore match its slot in argument count and size, or the stack pointer is off after
// the call.
typedef void*(THISCALL* DestroyFn)(void*, unsigned);
typedef void(THISCALL* PointerArgFn)(void*, void*);
typedef void(THISCALL* NoArgFn)(void*);
typedef bool(THISCALL* BufferFn)(void*, float*, int, int);
typedef bool(THISCALL* StereoBufferFn)(void*, float*, float*, int, int);
typedef const char*(THISCALL* DescribeFn)(void*, int, int);
typedef void*(THISCALL* PointerResultFn)(void*);
typedef void(THISCALL* Int32ArgFn)(void*, int32_t);
typedef intptr_t(THISCALL* Value1Fn)(void*, intptr_t);
typedef intptr_t(THISCALL* Value2Fn)(void*, intptr_t, intptr_t);
typedef intptr_t(THISCALL* Value3Fn)(void*, intptr_t, intptr_t, intptr_t);
typedef bool(THISCALL* Bool1Fn)(void*, intptr_t);
typedef bool(THISCALL* Bool3Fn)(void*, intptr_t, intptr_t, intptr_t);

// Reads the first field of the object as the address of its table and returns the entry at that
// index. Neither argument is checked, so the object must be live and the slot within its table.
AnySlot SlotOf(const void* object, int slot)
{
    const AnySlot* slots = *(const AnySlot* const*)object;
    return slots[slot];
}

void* CallDestroy(void* machine, unsigned flags)
{
    return ((DestroyFn)SlotOf(machine, MachineDestroy))(machine, flags);
}

void CallInit(void* machine, HostDataInput* input)
{
    ((PointerArgFn)SlotOf(machine, MachineInit))(machine, input);
}

void CallApplyParameters(void* machine)
{
    ((NoArgFn)SlotOf(machine, MachineApplyParameters))(machine);
}

bool CallWork(void* machine, float* samples, int count, int mode)
{
    return ((BufferFn)SlotOf(machine, MachineWork))(machine, samples, count, mode);
}

bool CallWorkToStereo(void* machine, float* in, float* out, int count, int mode)
{
    return ((StereoBufferFn)SlotOf(machine, MachineWorkToStereo))(machine, in, out, count, mode);
}

void CallSave(void* machine, HostDataOutput* output)
{
    ((PointerArgFn)SlotOf(machine, MachineSave))(machine, output);
}

const char* CallDescribeValue(void* machine, int index, int value)
{
    return ((DescribeFn)SlotOf(machine, MachineDescribeValue))(machine, index, value);
}

ExtensionHeader* CallGetExtension(void* machine)
{
    return ((PointerResultFn)SlotOf(machine, MachineGetExtension))(machine);
}

bool CallProcessMono(void* machine, float* samples, int count, int mode)
{
    return ((BufferFn)SlotOf(machine, MachineProcessMono))(machine, samples, count, mode);
}

bool CallProcessStereo(void* machine, float* samples, int frames, int mode)
{
    return ((BufferFn)SlotOf(machine, MachineProcessStereo))(machine, samples, frames, mode);
}

void CallInitProcessing(void* machine, int32_t unused)
{
    ((Int32ArgFn)SlotOf(machine, MachineInitProcessing))(machine, unused);
}

// Arguments go as intptr_t so that one wrapper serves pointers and integers alike, each taking 4
// bytes of stack in 32-bit code. Choose the wrapper by the slot's real argument count.
intptr_t CallExtension1(ExtensionHeader* extension, int slot, intptr_t a)
{
    return ((Value1Fn)SlotOf(extension, slot))(extension, a);
}

intptr_t CallExtension2(ExtensionHeader* extension, int slot, intptr_t a, intptr_t b)
{
    return ((Value2Fn)SlotOf(extension, slot))(extension, a, b);
}

intptr_t CallExtension3(ExtensionHeader* extension, int slot, intptr_t a, intptr_t b, intptr_t c)
{
    return ((Value3Fn)SlotOf(extension, slot))(extension, a, b, c);
}

// A bool result is defined only in the low byte of EAX, so slots that return bool need their own
// function type; read as intptr_t, leftover upper bits could turn false into a nonzero value.
bool CallExtensionBool1(ExtensionHeader* extension, int slot, intptr_t a)
{
    return ((Bool1Fn)SlotOf(extension, slot))(extension, a);
}

bool CallExtensionBool3(ExtensionHeader* extension, int slot, intptr_t a, intptr_t b, intptr_t c)
{
    return ((Bool3Fn)SlotOf(extension, slot))(extension, a, b, c);
}

// cdecl frame: 8 fn, 12 self, 16 args, 20 count, 24 bytesLeft. EBX keeps the stack
// pointer from before the arguments, so the frame survives a callee that pops the wrong
// amount; EAX passes through untouched as the result.
__asm__(".text\n"
        ".globl _ProbeThiscall\n"
        "_ProbeThiscall:\n"
        "    pushl %ebp\n"
        "    movl  %esp, %ebp\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    movl  %esp, %ebx\n"
        "    movl  16(%ebp), %esi\n"
        "    movl  20(%ebp), %edi\n"
        "1:  testl %edi, %edi\n"
        "    jz    2f\n"
        "    decl  %edi\n"
        "    pushl (%esi,%edi,4)\n"
        "    jmp   1b\n"
        "2:  movl  12(%ebp), %ecx\n"
        "    call  *8(%ebp)\n"
        "    movl  %ebx, %edx\n"
        "    subl  %esp, %edx\n"
        "    movl  %ebx, %esp\n"
        "    movl  24(%ebp), %ecx\n"
        "    movl  %edx, (%ecx)\n"
        "    popl  %edi\n"
        "    popl  %esi\n"
        "    popl  %ebx\n"
        "    popl  %ebp\n"
        "    ret\n");
