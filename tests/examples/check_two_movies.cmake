# Decodes two movies at once with two_movies (two decoders on two threads)
# and each alone with decode_frames: every movie's frame count and checksum
# must be the same both ways.
execute_process(COMMAND ${TWO_MOVIES} ${MOVIE_A} ${MOVIE_B} RESULT_VARIABLE result
                OUTPUT_VARIABLE together ERROR_VARIABLE err)
if(result)
  message(FATAL_ERROR "two_movies failed (${result}):\n${together}${err}")
endif()
foreach(movie ${MOVIE_A} ${MOVIE_B})
  execute_process(COMMAND ${DECODE_FRAMES} ${movie} ${WORK}/two_movies_alone.wav
                  RESULT_VARIABLE result OUTPUT_VARIABLE alone ERROR_VARIABLE err)
  if(result OR NOT alone MATCHES "^([0-9]+) frames of [0-9]+x[0-9]+, checksum ([0-9a-f]+)")
    message(FATAL_ERROR "decode_frames failed on ${movie} (${result}):\n${alone}${err}")
  endif()
  set(expected "${movie}: ${CMAKE_MATCH_1} frames, checksum ${CMAKE_MATCH_2}: ")
  string(FIND "${together}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "decoded alone, ${movie} gives '${expected}'; two_movies printed:\n${together}")
  endif()
endforeach()
