# Flags shared by every target of the project.
#
# Results are fixed to the bit, so the floating-point model must be plain IEEE double:
# no contraction into fused multiply-adds, no fast-math, and on 32-bit x86 SSE2
# arithmetic instead of x87 registers with their excess precision.
add_library(quenvar_flags INTERFACE)
target_compile_features(quenvar_flags INTERFACE cxx_std_20)
target_compile_options(quenvar_flags INTERFACE
    -ffp-contract=off -fno-fast-math
    -Wall -Wextra -Wpedantic -Wfloat-conversion -Wshadow)
if(QUENVAR_WERROR)
    target_compile_options(quenvar_flags INTERFACE -Werror)
endif()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    # The host calls in with only 4-byte stack alignment; SSE spills need 16.
    target_compile_options(quenvar_flags INTERFACE -msse2 -mfpmath=sse -mstackrealign)
endif()
if(WIN32)
    # One self-contained file: no C or C++ runtime DLLs beside it.
    target_link_options(quenvar_flags INTERFACE -static -static-libgcc -static-libstdc++)
endif()

set(QUENVAR_SANITIZE "" CACHE STRING "Sanitizers for the native build (address,undefined or thread)")
if(QUENVAR_SANITIZE)
    target_compile_options(quenvar_flags INTERFACE -fsanitize=${QUENVAR_SANITIZE} -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=all)
    target_link_options(quenvar_flags INTERFACE -fsanitize=${QUENVAR_SANITIZE})
endif()
