# Runs the example host on a movie and checks its exit status and output.
execute_process(COMMAND ${PROGRAM} ${MOVIE} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT result STREQUAL EXPECT_STATUS)
  message(FATAL_ERROR "exit status ${result}, expected ${EXPECT_STATUS}\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match '${EXPECT_OUTPUT}':\n${out}${err}")
endif()
