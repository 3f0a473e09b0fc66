# The analyzer window and the value texts of Quenvar.dll, driven by small C hosts that,
# like the general test host, declare every slot themselves.

set(quenvar_c_host_options
    -Wall -Wextra -Wshadow -msse2 -mfpmath=sse -ffp-contract=off
    $<$<BOOL:${QUENVAR_WERROR}>:-Werror>)

add_executable(quenvar_window_test WindowTest.c Startup.c PngWriter.c Checks.c MachineCalls.c)
target_link_libraries(quenvar_window_test PRIVATE user32 gdi32)
# Its audio is the project's noise (signals/Noise.h, plain C); still no header of the library.
target_include_directories(quenvar_window_test PRIVATE ${PROJECT_SOURCE_DIR})
add_executable(quenvar_describe_values DescribeValueTexts.c Startup.c Checks.c MachineCalls.c)
foreach(host quenvar_window_test quenvar_describe_values)
    set_target_properties(${host} PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
    target_compile_options(${host} PRIVATE ${quenvar_c_host_options})
    target_link_options(${host} PRIVATE -static)
    add_dependencies(${host} Quenvar)
endforeach()

# The same table the native build checks its texts against.
add_test(NAME dll_describe_values
    COMMAND quenvar_describe_values $<TARGET_FILE:Quenvar> ${PROJECT_SOURCE_DIR}/tests/data/describe_values.txt)

# A real window needs a display: a virtual one from xvfb-run, and a Wine prefix of its
# own (Wine's desktop process keeps the display of the run that started it). The
# captures land beside the test's output, in this build folder.
add_test(NAME dll_analyzer_window
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/RunWindowTest.sh ${PROJECT_SOURCE_DIR}/scripts/wine-run
            ${CMAKE_BINARY_DIR}/wine-prefix-display
            $<TARGET_FILE:quenvar_window_test> $<TARGET_FILE:Quenvar> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(dll_analyzer_window PROPERTIES TIMEOUT 150 RESOURCE_LOCK virtual_display)
