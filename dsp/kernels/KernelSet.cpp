/*
 * Chooses which kernel set the process runs and lets it be switched later. A constexpr table pairs
 * each compiled set with its name and a CPU check, and lookups by choice or name scan it. Start-up
 * and SelectKernelSet both pass through that check before a set's pointer goes into an atomic,
 * which ActiveKernelSet then dereferences.
 */
#include "dsp/kernels/KernelSet.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "dsp/kernels/CpuFeatures.h"

namespace {

constexpr KernelSetEntry Table[] = {
    {KernelChoice::Scalar, "scalar", &ScalarKernelSet, [] { return true; }},
#if defined(QUENVAR_X86_KERNELS)
    {KernelChoice::Sse2, "sse2", &Sse2KernelSet, [] { return ThisCpu().sse2; }},
    {KernelChoice::Avx2, "avx2", &Avx2KernelSet, [] { return ThisCpu().avx2; }},
#endif
};

// Built from Table at compile time, so its length and order follow the table's.
constexpr auto Compiled = [] {
    std::array<KernelChoice, std::size(Table)> choices{};
    for (std::size_t i = 0; i < choices.size(); ++i) choices[i] = Table[i].choice;
    return choices;
}();

const KernelSetEntry* EntryFor(KernelChoice choice)
{
    for (const KernelSetEntry& e : Table) {
        if (e.choice == choice) return &e;
    }
    return nullptr;
}

// The table runs from the slowest set to the fastest.
KernelChoice BestChoice()
{
    // The loop has no early exit, so a later available entry replaces an earlier one: with sse2
    // true and avx2 false, the result is Sse2.
    KernelChoice best = KernelChoice::Scalar;
    for (const KernelSetEntry& e : Table) {
        if (e.available()) best = e.choice;
    }
    return best;
}

const KernelSet* SetFor(KernelChoice choice)
{
    const KernelSetEntry* e = EntryFor(choice);
    return e != nullptr && e->available() ? e->set : nullptr;
}

// The set at start-up: the one QUENVAR_KERNELS names (scalar, sse2 or avx2), read once here,
// if this build has it and the CPU runs it; otherwise, or without the variable, the best.
KernelChoice StartChoice()
{
    const char* named = std::getenv("QUENVAR_KERNELS");
    const KernelSetEntry* e = named != nullptr ? KernelSetNamed(named) : nullptr;
    // "best" names no table entry, so it ends in BestChoice like an unknown name.
    return e != nullptr && e->available() ? e->choice : BestChoice();
}

std::atomic<KernelChoice> activeChoice{StartChoice()};
// Must stay below activeChoice, whose value it reads during initialization. StartChoice yields
// only available entries, so the pointer is never null.
std::atomic<const KernelSet*> active{SetFor(activeChoice.load())};

} // namespace

std::span<const KernelSetEntry> KernelSetTable()
{
    return Table;
}

const KernelSetEntry* KernelSetNamed(std::string_view name)
{
    for (const KernelSetEntry& e : Table) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

const KernelSet& ActiveKernelSet()
{
    return *active.load(std::memory_order_relaxed);
}

KernelChoice ActiveKernelChoice()
{
    return activeChoice.load(std::memory_order_relaxed);
}

std::span<const KernelChoice> CompiledKernelChoices()
{
    return Compiled;
}

const char* KernelChoiceName(KernelChoice choice)
{
    if (choice == KernelChoice::Best) return "best";
    const KernelSetEntry* e = EntryFor(choice);
    return e != nullptr ? e->name : "unknown";
}

bool SelectKernelSet(KernelChoice choice)
{
    // Best has no entry of its own, so SetFor would return null for it.
    if (choice == KernelChoice::Best) choice = BestChoice();
    const KernelSet* set = SetFor(choice);
    if (set == nullptr) return false;
    active.store(set, std::memory_order_relaxed);
    activeChoice.store(choice, std::memory_order_relaxed);
    return true;
}
