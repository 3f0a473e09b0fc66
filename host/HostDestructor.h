#pragma once

// Every object that crosses the host boundary is destroyed through virtual slot 0 in the
// host's own form: one slot taking a flags word, bit 0 asking for the memory to be freed
// as well. A C++ virtual destructor would take two slots under this compiler and shift
// every later operation, so none of the boundary interfaces declares one.
inline constexpr unsigned int DestroyAndFree = 1u;
