# Reads the PE tables of Quenvar.dll with objdump and fails unless the library imports
# from system DLLs only and exports exactly its two entry points, so that a user can drop
# the one file into the host's folder and the host finds what it looks for.
#
#   cmake -DOBJDUMP=<i686 objdump> -DDLL=<Quenvar.dll> -P CheckImportsExports.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT OBJDUMP OR NOT DLL)
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DDLL=<dll> -P CheckImportsExports.cmake")
endif()
if(NOT EXISTS "${DLL}")
    message(FATAL_ERROR "no such file: ${DLL}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}"
                OUTPUT_VARIABLE dump ERROR_VARIABLE dumpErrors RESULT_VARIABLE dumpResult)
if(NOT dumpResult EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed (${dumpResult}): ${dumpErrors}")
endif()

set(failures "")

# Imports: every "DLL Name:" line, whichever import table it belongs to.
set(allowedImports kernel32.dll user32.dll gdi32.dll msvcrt.dll)
string(REGEX MATCHALL "DLL Name: [^\r\n]+" importLines "${dump}")
if(NOT importLines)
    list(APPEND failures "no import table found in the objdump output")
endif()
set(imports "")
foreach(line IN LISTS importLines)
    string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND imports "${name}")
    string(TOLOWER "${name}" lowerName)
    if(NOT lowerName IN_LIST allowedImports)
        list(APPEND failures "imports from ${name}, which is not a system DLL")
    endif()
endforeach()

# Exports: the names listed after "[Ordinal/Name Pointer] Table", up to the blank line.
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" nameTableAt)
if(nameTableAt EQUAL -1)
    list(APPEND failures "no export name table found in the objdump output")
else()
    string(SUBSTRING "${dump}" ${nameTableAt} -1 nameTable)
    string(REGEX REPLACE "\n[ \t]*\n.*" "" nameTable "${nameTable}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\r\n]+" exportLines "${nameTable}")
    foreach(line IN LISTS exportLines)
        string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND exports "${name}")
    endforeach()
endif()
set(sortedExports ${exports})
list(SORT sortedExports)
if(NOT sortedExports STREQUAL "CreateMachine;GetInfo")
    list(APPEND failures "exports are [${exports}], expected exactly GetInfo and CreateMachine")
endif()

# An entry exported by ordinal alone has no name, so count the address table as well.
if(dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)\n")
    math(EXPR addressCount "0x${CMAKE_MATCH_1}")
    if(NOT addressCount EQUAL 2)
        list(APPEND failures "the export address table has ${addressCount} entries, expected 2")
    endif()
else()
    list(APPEND failures "no export address table count found in the objdump output")
endif()

message(STATUS "imports: ${imports}")
message(STATUS "exports: ${exports}")
if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
