# jexenc for Windows (through the emulator) and jexenc built for the host
# make a movie from the same PNG frames and WAV file. The Windows movie must
# be one that jexinfo.exe calls valid, and both movies must decode to the
# same frames and sound, with pictures that differ by less than can be
# seen: the two builds of the colour quantizer give slightly different
# palettes, which the palettes that follow the pictures carry on.
# Called with -DRUN (emulator), -DJEXENC, -DJEXINFO, -DHOST_JEXENC,
# -DHOST_JEXDUMP, -DCOMPARE (compare_dumps), -DMOVIE (the source of the
# frames and sound), -DOUT.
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
foreach(side target host)
  run(${HOST_JEXDUMP} --raw ${OUT}/${side}.jex ${OUT}/${side})
endforeach()
execute_process(COMMAND ${RUN} ${COMPARE} ${OUT}/host ${OUT}/target 40
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the decoded Windows jexenc's movie: ${out}")
endif()
message(STATUS "both movies decode to the same frames and sound; ${out}")
