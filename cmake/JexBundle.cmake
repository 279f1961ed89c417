# jex_bundle_movie(TARGET_NAME PLAYER_TARGET MOVIE_FILE OUTPUT)
#
# Appends MOVIE_FILE to the executable of PLAYER_TARGET at build time and
# writes the result to OUTPUT (relative paths: MOVIE_FILE from the current
# source folder, OUTPUT in the current build folder). TARGET_NAME is a new
# target, built by default, that makes OUTPUT. MOVIE_FILE may be the output
# of a custom command of the same folder. Needs the jexbundle tool of this
# project.
function(jex_bundle_movie TARGET_NAME PLAYER_TARGET MOVIE_FILE OUTPUT)
  if(NOT TARGET jexbundle)
    message(FATAL_ERROR "jex_bundle_movie: the jexbundle tool is not part of this build")
  endif()
  get_filename_component(movie ${MOVIE_FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output ${OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND jexbundle $<TARGET_FILE:${PLAYER_TARGET}> ${movie} ${output}
    DEPENDS jexbundle ${PLAYER_TARGET} ${movie}
    COMMENT "Appending ${MOVIE_FILE} to ${PLAYER_TARGET}"
    VERBATIM)
  add_custom_target(${TARGET_NAME} ALL DEPENDS ${output})
endfunction()
