#pragma once

// Switches the process's kernel set for one scope and puts back the set it found, however
// the scope is left (a failed ASSERT returns early), so that no test leaks its set into
// the ones after it.

#include "dsp/kernels/KernelSet.h"

class ScopedKernelSet {
public:
    explicit ScopedKernelSet(KernelChoice choice) : previous(ActiveKernelChoice()), selected(SelectKernelSet(choice)) {}
    ~ScopedKernelSet() { SelectKernelSet(previous); }
    ScopedKernelSet(const ScopedKernelSet&) = delete;
    ScopedKernelSet& operator=(const ScopedKernelSet&) = delete;

    // False when this build or CPU cannot run the set: the previous one stays in use.
    bool Selected() const { return selected; }

private:
    KernelChoice previous;
    bool selected;
};
