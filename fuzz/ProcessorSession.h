#pragma once

#include <cstddef>
#include <cstdint>

// Decodes one fuzz input into a sequence of host calls on two machines and checks, after
// every call, what must hold whatever the host does. A broken rule is written to stderr
// and aborts, which the fuzzer and the replay runner both count as a failure.
void RunMachineSession(const std::uint8_t* data, std::size_t size);

// The same session with a twin of each machine that takes every call through the scalar
// kernel set; outputs, results and all running state must match bit for bit.
void RunPathsSession(const std::uint8_t* data, std::size_t size);
