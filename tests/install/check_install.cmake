# Installs the project into a scratch prefix and builds a small C program
# against the installed package, as another project would: once with CMake's
# find_package and once with the flags pkg-config gives. Both programs run.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed")
endif()
if(NOT EXISTS ${WORK}/prefix/share/doc/jex/LICENSE)
  message(FATAL_ERROR "the licence is not installed")
endif()

# A sanitized library needs its runtime in the programs that load it.
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined)
endif()

# CMake package.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build
                        -DCMAKE_PREFIX_PATH=${WORK}/prefix
                        "-DCMAKE_C_FLAGS=${sanitize_flags}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "configuring against the installed package failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "building against the installed package failed")
endif()
set(ENV{LD_LIBRARY_PATH} ${WORK}/prefix/${LIBDIR})
execute_process(COMMAND ${WORK}/build/consumer RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "the program built with the CMake package failed: ${result}")
endif()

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
execute_process(COMMAND ${C_COMPILER} ${sanitize_flags} ${SOURCE}/main.c ${flags} -o ${WORK}/consumer_pc
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "building with pkg-config's flags failed: ${flags}")
endif()
execute_process(COMMAND ${WORK}/consumer_pc RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "the program built with pkg-config's flags failed: ${result}")
endif()
