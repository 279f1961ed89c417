# For the scripts that compare what a cross-built tool wrote with what the
# host's tool wrote: both folders must hold files of the same names, and
# every file whose name does not match SKIP (a regular expression; empty
# skips nothing) the same bytes, at least MIN of them. Fails with a message
# that names WHAT; sets COMPARED in the caller to the number compared.
function(jex_compare_folders host target skip min what)
  file(GLOB host_files RELATIVE ${host} ${host}/*)
  file(GLOB target_files RELATIVE ${target} ${target}/*)
  list(SORT host_files)
  list(SORT target_files)
  if(NOT host_files STREQUAL target_files)
    message(FATAL_ERROR "${what}: different files\nhost: ${host_files}\ntarget: ${target_files}")
  endif()
  set(compared 0)
  foreach(name ${host_files})
    if(skip AND name MATCHES "${skip}")
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${host}/${name} ${target}/${name}
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${what}: ${name} differs from the host's")
    endif()
    math(EXPR compared "${compared} + 1")
  endforeach()
  if(compared LESS min)
    message(FATAL_ERROR "${what}: too few files to compare: ${host_files}")
  endif()
  set(COMPARED ${compared} PARENT_SCOPE)
endfunction()
