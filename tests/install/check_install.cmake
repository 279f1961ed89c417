# Installs the project into a scratch prefix and builds a small C program
# against the installed package, as another project would: with CMake's
# find_package against the shared and against the static library (from a
# project that enables C alone), and with the flags pkg-config gives, again
# for either library. Every program runs.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed")
endif()
if(NOT EXISTS ${WORK}/prefix/share/doc/jex/LICENSE)
  message(FATAL_ERROR "the licence is not installed")
endif()

# A sanitized library needs its runtime in the programs that load it
# (SANITIZE_FLAGS and SANITIZE_LINK_FLAGS: the build's flags for compiling
# and linking a C program).
separate_arguments(sanitize_flags UNIX_COMMAND "${SANITIZE_FLAGS} ${SANITIZE_LINK_FLAGS}")

# CMake package.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build
                        -DCMAKE_PREFIX_PATH=${WORK}/prefix -DCMAKE_C_COMPILER=${C_COMPILER}
                        "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_LINK_FLAGS}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "configuring against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "building against the installed package failed")
endif()
set(ENV{LD_LIBRARY_PATH} ${WORK}/prefix/${LIBDIR})
foreach(program consumer consumer_static)
  execute_process(COMMAND ${WORK}/build/${program} RESULT_VARIABLE result OUTPUT_QUIET)
  if(result)
    message(FATAL_ERROR "${program}, built with the CMake package, failed: ${result}")
  endif()
endforeach()

# pkg-config file, found only through the installed prefix.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed")
endif()
set(ENV{PKG_CONFIG_PATH} ${WORK}/prefix/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${WORK}/prefix/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs jex RESULT_VARIABLE result
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(result)
  message(FATAL_ERROR "pkg-config does not know jex")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs jex RESULT_VARIABLE result
                OUTPUT_VARIABLE static_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(static_flags UNIX_COMMAND "${static_flags}")
# The static build names the archive itself, as a linker that finds both
# libraries and is asked for the static one would take it.
list(TRANSFORM static_flags REPLACE "^-ljex$" "${WORK}/prefix/${LIBDIR}/libjex.a")
foreach(kind shared static)
  if(kind STREQUAL "shared")
    set(kind_flags ${flags})
  else()
    set(kind_flags ${static_flags})
  endif()
  set(program ${WORK}/consumer_pc_${kind})
  execute_process(COMMAND ${C_COMPILER} ${sanitize_flags} ${SOURCE}/main.c ${kind_flags} -o ${program}
                  RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "building with pkg-config's flags for the ${kind} library failed: ${kind_flags}")
  endif()
  execute_process(COMMAND ${program} RESULT_VARIABLE result OUTPUT_QUIET)
  if(result)
    message(FATAL_ERROR "the program built with pkg-config's flags (${kind}) failed: ${result}")
  endif()
endforeach()
