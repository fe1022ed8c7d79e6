# Runs a libFuzzer target once over every file in the given folders (seed
# corpus and regression reproducers). Passing files, not folders, keeps
# libFuzzer from fuzzing or writing anything.
#   cmake -DFUZZER=<target> -DINPUTS="<dir>|<dir>" -P run_inputs.cmake
string(REPLACE "|" ";" dirs "${INPUTS}")
set(files "")
foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY "${dir}")
        file(GLOB found LIST_DIRECTORIES false "${dir}/*")
        list(APPEND files ${found})
    endif()
endforeach()
list(FILTER files EXCLUDE REGEX "/(README[^/]*|\\.gitkeep)$")
list(LENGTH files count)
if(count EQUAL 0)
    message(FATAL_ERROR "no inputs in ${INPUTS}")
endif()
list(SORT files)
execute_process(COMMAND "${FUZZER}" ${files} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}) on one of ${count} inputs")
endif()
message(STATUS "${count} inputs passed")
