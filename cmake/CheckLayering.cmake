cmake_minimum_required(VERSION 3.25)
cmake_policy(SET CMP0007 NEW)
# Refuses an include that runs against the folders' arrows (docs/ARCHITECTURE.md draws
# them): each folder may include its own files and those of the folders listed for it,
# nothing else of the project. Run as `cmake -DSOURCE_DIR=... -P CheckLayering.cmake`;
# the build runs it before anything is compiled.
#
# folder | the folders (or single headers) it may include
set(arrows
    "params|"
    "signals|"
    "dsp|analyzer/AnalyzerHistory.h analyzer/AnalyzerRing.h"
    "analyzer|dsp"
    "host|params"
    "machine|dsp host analyzer params"
    "processor|dsp analyzer params"
    "renderer|processor params analyzer signals"
    "lv2|processor params analyzer"
    "bench|processor params dsp analyzer signals tests/support"
    "fuzz|processor params dsp analyzer renderer signals tests/support"
)
# Files with arrows of their own: the machine's analyzer window implements the machine's
# operations, and the library's entry point creates machines.
set(fileArrows
    "analyzer/AnalyzerWindowWin32.cpp|machine"
    "analyzer/AnalyzerWindowHeadless.cpp|machine"
    "host/Exports.cpp|machine analyzer"
)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "give -DSOURCE_DIR=the project's root")
endif()

set(folders)
foreach(row IN LISTS arrows)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 folder)
    list(APPEND folders ${folder})
endforeach()

set(broken "")
foreach(row IN LISTS arrows)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 folder)
    list(LENGTH parts n)
    set(allowed "")
    if(n GREATER 1)
        list(GET parts 1 allowedText)
        separate_arguments(allowed UNIX_COMMAND "${allowedText}")
    endif()
    file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
         ${SOURCE_DIR}/${folder}/*.c)
    foreach(source IN LISTS sources)
        set(fileAllowed ${allowed})
        foreach(fileRow IN LISTS fileArrows)
            string(REPLACE "|" ";" fileParts "${fileRow}")
            list(GET fileParts 0 file)
            if(file STREQUAL source)
                list(GET fileParts 1 extraText)
                separate_arguments(extra UNIX_COMMAND "${extraText}")
                list(APPEND fileAllowed ${extra})
            endif()
        endforeach()
        file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
            # only the project's own folders count; a header beside the file is its folder's
            set(project FALSE)
            foreach(top IN LISTS folders ITEMS tests)
                if(included MATCHES "^${top}/")
                    set(project TRUE)
                endif()
            endforeach()
            if(NOT project OR included MATCHES "^${folder}/")
                continue()
            endif()
            set(ok FALSE)
            foreach(a IN LISTS fileAllowed)
                if(included STREQUAL a OR included MATCHES "^${a}/")
                    set(ok TRUE)
                endif()
            endforeach()
            if(NOT ok)
                string(APPEND broken "  ${source} includes ${included}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(broken)
    message(FATAL_ERROR "includes against the layering (see docs/ARCHITECTURE.md):\n${broken}")
endif()
