#include "machine/TransientMachine.h"

#include <new>

TransientMachine::TransientMachine()
{
    globalValuesPtr = &globals;
}

TransientMachine::~TransientMachine()
{
    // The window refers to the machine, so it goes before anything else; the framework's
    // destructor then deletes the host mixer.
    CloseAnalyzerWindow();
}

void* TransientMachine::Destroy(unsigned int flags)
{
    this->~TransientMachine();
    if ((flags & DestroyAndFree) != 0) ::operator delete(this);
    return this;
}

MachineExtension* TransientMachine::GetExtension()
{
    return &extension;
}

void TransientMachine::OnOutputModeChanged(std::intptr_t) {}

void TransientMachine::SaveProcessingState(std::intptr_t) {}

TransientMachine* NewTransientMachine() noexcept
{
    return new (std::nothrow) TransientMachine();
}
