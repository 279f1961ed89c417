# Runs an example program on a movie and checks its exit status and output.
# With OUT the program gets that file's path after the movie, and with
# EXPECT_SIZE the file it wrote must have that many bytes.
set(args ${MOVIE})
if(DEFINED OUT)
  file(REMOVE ${OUT})
  list(APPEND args ${OUT})
endif()
execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT result STREQUAL EXPECT_STATUS)
  message(FATAL_ERROR "exit status ${result}, expected ${EXPECT_STATUS}\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match '${EXPECT_OUTPUT}':\n${out}${err}")
endif()
if(DEFINED EXPECT_SIZE)
  file(SIZE ${OUT} size)
  if(NOT size EQUAL EXPECT_SIZE)
    message(FATAL_ERROR "${OUT} has ${size} bytes, expected ${EXPECT_SIZE}")
  endif()
endif()
