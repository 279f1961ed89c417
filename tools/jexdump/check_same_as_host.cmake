# Dumps a movie with this build's jexdump (through the emulator) and with a
# jexdump built for the host, and checks that both wrote the same files with
# the same bytes: the raw frames and palettes, frames.tsv and audio.wav.
# PNG files are compared by name only (encoders differ in compression).
# Then both write the pictures as a YUV4MPEG2 stream to standard output,
# which must hold the same bytes (no line ends turned into CR LF).
# Called with -DRUN (emulator), -DJEXDUMP, -DHOST_JEXDUMP, -DMOVIE, -DOUT.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${RUN} ${JEXDUMP} --raw ${MOVIE} ${OUT}/target RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "jexdump failed (${rc})")
endif()
execute_process(COMMAND ${HOST_JEXDUMP} --raw ${MOVIE} ${OUT}/host RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host's jexdump failed (${rc})")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CompareFolders.cmake)
jex_compare_folders(${OUT}/host ${OUT}/target "\\.png$" 3 "jexdump")
set(compared ${COMPARED})
foreach(side target host)
  if(side STREQUAL target)
    set(command ${RUN} ${JEXDUMP})
  else()
    set(command ${HOST_JEXDUMP})
  endif()
  execute_process(COMMAND ${command} --y4m - ${MOVIE} ${OUT}/${side}_y4m
                  OUTPUT_FILE ${OUT}/${side}.y4m RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "jexdump --y4m - failed on the ${side} (${rc})")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/host.y4m ${OUT}/target.y4m
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  file(SIZE ${OUT}/host.y4m host_size)
  file(SIZE ${OUT}/target.y4m target_size)
  message(FATAL_ERROR "the stream on standard output differs from the host's "
                      "(${target_size} bytes, the host's ${host_size})")
endif()
message(STATUS "${compared} files and the stream on standard output are the same as the host's")
