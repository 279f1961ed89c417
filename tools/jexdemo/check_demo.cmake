# Writes the demo movie twice and checks that both runs give the same bytes.
# RUN: the emulator of a cross build (empty otherwise).
# Called with -DDEMO=<jexdemo> -DWORK=<folder>.
file(MAKE_DIRECTORY ${WORK})
foreach(run a b)
  execute_process(COMMAND ${RUN} ${DEMO} --stats ${WORK}/demo_${run}.jex RESULT_VARIABLE result
                  OUTPUT_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "jexdemo failed (${result}):\n${output}")
  endif()
endforeach()
message(STATUS "${output}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/demo_a.jex ${WORK}/demo_b.jex
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "two runs of jexdemo wrote different movies")
endif()
