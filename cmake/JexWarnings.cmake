# Warnings and sanitizers for every target of this project.
function(jex_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(JEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The C++ runtime: the libraries the C++ compiler links that the C compiler
# does not ("stdc++;m" with GCC). A program linked by the C compiler needs
# them when it carries the engine's C++ code.
set(JEX_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM JEX_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(TRANSFORM JEX_CXX_RUNTIME PREPEND -l OUTPUT_VARIABLE JEX_CXX_RUNTIME_FLAGS)

# JEX_SANITIZE_FLAGS and JEX_SANITIZE_C_LINK_FLAGS: what a C program needs
# to compile and to link against the sanitized library (the installed-package
# test uses them too).
set(JEX_SANITIZE_FLAGS "")
set(JEX_SANITIZE_C_LINK_FLAGS "")
if(JEX_SANITIZE)
  set(JEX_SANITIZE_FLAGS -fsanitize=address,undefined)
  add_compile_options(${JEX_SANITIZE_FLAGS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(${JEX_SANITIZE_FLAGS})
  set(JEX_SANITIZE_C_LINK_FLAGS ${JEX_SANITIZE_FLAGS})
  if(CMAKE_C_COMPILER_ID MATCHES "Clang")
    # clang links the C++ half of the sanitizer runtime (the checks of calls
    # through function pointers and of dynamic types that the library's C++
    # code makes) into C++ programs only; a C program that carries or loads
    # the library needs it too, and it needs the C++ runtime.
    list(APPEND JEX_SANITIZE_C_LINK_FLAGS -fsanitize-link-c++-runtime ${JEX_CXX_RUNTIME_FLAGS})
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;${JEX_CXX_RUNTIME_FLAGS}>")
  endif()
endif()

# ThreadSanitizer watches the decoders the tests run on several threads at
# once; it cannot share a program with AddressSanitizer.
if(JEX_SANITIZE_THREAD)
  if(JEX_SANITIZE)
    message(FATAL_ERROR "JEX_SANITIZE_THREAD and JEX_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz builds instrument everything for coverage; the fuzz targets add the
# libFuzzer runtime themselves.
if(JEX_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
