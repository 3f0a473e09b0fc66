#pragma once

// Starts (true) or stops (false) counting this thread's heap allocations.
void ArmAllocationCounter(bool on);
long CountedAllocations();
