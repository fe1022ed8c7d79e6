# Renders the phrase at RATE with the plain engine's program (PLAIN) into
# SAMPLES, then has the configured engine's program (CONFIGURED) render it
# again and compare every sample's bits.
foreach(var PLAIN CONFIGURED RATE SAMPLES)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "compare_paths.cmake needs -D${var}=...")
    endif()
endforeach()

execute_process(COMMAND ${PLAIN} ${RATE} ${SAMPLES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the plain engine's render failed: ${result}")
endif()
execute_process(COMMAND ${CONFIGURED} ${RATE} --compare ${SAMPLES} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the two engines' samples differ (or the render failed): ${result}")
endif()
file(REMOVE ${SAMPLES})
