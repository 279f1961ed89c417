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

if(JEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument everything for coverage; the fuzz targets add the
# libFuzzer runtime themselves.
if(JEX_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
