#pragma once

#include <cstddef>
#include <cstdint>

// Decodes one fuzz input into a sequence of calls on two processors (a stereo and a mono
// one at first) and on the controls' table, and checks, after every call, what must hold
// whatever the caller does. A broken rule is written to stderr and aborts, which the
// fuzzer and the replay runner both count as a failure.
void RunProcessorSession(const std::uint8_t* data, std::size_t size);

// The same session with a twin of each processor that takes every call through the
// scalar kernel set; outputs, results and all running state must match bit for bit.
void RunPathsSession(const std::uint8_t* data, std::size_t size);
