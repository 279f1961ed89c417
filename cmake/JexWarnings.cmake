# Warnings and sanitizers for every target of this project.
function(jex_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(JEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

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
