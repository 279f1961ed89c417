# jexenc for Windows (through the emulator) and jexenc built for the host
# make a movie from the same PNG frames and WAV file. The Windows movie must
# be one that jexinfo.exe calls valid, and both must be the same bytes: the
# colour quantizer built for Windows sorts its palette as the host's does.
# Where they differ, both movies are decoded and the first decoded file
# that differs is named.
# Called with -DRUN (emulator), -DJEXENC, -DJEXINFO, -DHOST_JEXENC,
# -DHOST_JEXDUMP, -DMOVIE (the source of the frames and sound), -DOUT.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/in)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

# The input: the first twelve frames of the movie as PNG files, and its sound.
run(${HOST_JEXDUMP} ${MOVIE} ${OUT}/source)
foreach(n RANGE 1 12)
  string(LENGTH "${n}" digits)
  math(EXPR zeros "5 - ${digits}")
  string(REPEAT "0" ${zeros} pad)
  file(COPY_FILE ${OUT}/source/frame_${pad}${n}.png ${OUT}/in/frame_${pad}${n}.png)
endforeach()
file(COPY_FILE ${OUT}/source/audio.wav ${OUT}/in/audio.wav)

set(options --quiet --audio ${OUT}/in/audio.wav ${OUT}/in/frame_%05d.png)
run(${RUN} ${JEXENC} ${options} ${OUT}/target.jex)
run(${RUN} ${JEXINFO} ${OUT}/target.jex)
run(${HOST_JEXENC} ${options} ${OUT}/host.jex)
file(SHA256 ${OUT}/target.jex target_hash)
file(SHA256 ${OUT}/host.jex host_hash)
if(NOT target_hash STREQUAL host_hash)
  foreach(side target host)
    run(${HOST_JEXDUMP} --raw ${OUT}/${side}.jex ${OUT}/${side})
  endforeach()
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CompareFolders.cmake)
  jex_compare_folders(${OUT}/host ${OUT}/target "" 1 "the decoded Windows jexenc's movie")
  message(FATAL_ERROR "the Windows jexenc's movie differs from the host's, "
                      "though both decode to the same frames and sound")
endif()
message(STATUS "jexenc.exe made the same movie as the host's jexenc")
