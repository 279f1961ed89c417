# The player's tests on Windows (run under Wine when cross-built): its
# pieces with the native back end in one program, and the bundled player
# run as a program in a window.
add_executable(jex_tests_player
  command_line_test.cpp
  devices_test.cpp)
target_link_libraries(jex_tests_player PRIVATE jex_player_core jex_internal
  GTest::gtest GTest::gtest_main)
jex_target_options(jex_tests_player)
jex_add_gtests(jex_tests_player 120)

# The executables' imports: only DLLs that Windows ships; both are windowed
# programs.
find_program(JEX_MINGW_OBJDUMP NAMES ${JEX_MINGW_PREFIX}-objdump objdump)
if(JEX_MINGW_OBJDUMP)
  add_test(NAME player_imports_only_system_dlls
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${JEX_MINGW_OBJDUMP} -DEXE=$<TARGET_FILE:MoviePlayer>
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.cmake)
  if(TARGET jexplay)
    add_test(NAME jexplay_imports_only_system_dlls
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${JEX_MINGW_OBJDUMP} -DEXE=$<TARGET_FILE:jexplay>
              -P ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.cmake)
  endif()
endif()

# The bundled player run as a program, and the sound device against real
# time: one at a time, with nothing else beside them.
if(TARGET MoviePlayerDemo AND TARGET jexdump AND TARGET jexinfo)
  add_executable(jex_tests_player_run win32_run_test.cpp win32_support.cpp player_movies.cpp)
  target_include_directories(jex_tests_player_run PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(jex_tests_player_run PRIVATE jex_player_core jex_bundle jex_writer
    jex_platform_memory jex_file_names windowscodecs ole32 GTest::gtest GTest::gtest_main)
  target_compile_definitions(jex_tests_player_run PRIVATE
    JEX_TEST_PLAYER="$<TARGET_FILE:MoviePlayer>"
    JEX_TEST_DEMO_PLAYER="${CMAKE_BINARY_DIR}/bin/MoviePlayerDemo.exe"
    JEX_TEST_DEMO_MOVIE="${CMAKE_BINARY_DIR}/MoviePlayer/demo.jex"
    JEX_TEST_JEXDUMP="$<TARGET_FILE:jexdump>"
    JEX_TEST_JEXINFO="$<TARGET_FILE:jexinfo>")
  add_dependencies(jex_tests_player_run MoviePlayerDemo jexdump jexinfo)
  # jexplay.exe in its window and in the registry.
  if(TARGET jexplay)
    target_sources(jex_tests_player_run PRIVATE jexplay_win32_test.cpp)
    target_compile_definitions(jex_tests_player_run PRIVATE
      JEX_TEST_JEXPLAY="$<TARGET_FILE:jexplay>")
    add_dependencies(jex_tests_player_run jexplay)
  endif()
  jex_target_options(jex_tests_player_run)
  add_test(NAME jex_tests_player_run COMMAND jex_tests_player_run)
  set_tests_properties(jex_tests_player_run PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# jexdump gives the same bytes as a jexdump built for the host (the demo
# movie has every block coding and sound).
set(JEX_HOST_JEXDUMP "" CACHE FILEPATH "jexdump built for the host, to compare a cross build with")
if(CMAKE_CROSSCOMPILING AND JEX_HOST_JEXDUMP AND TARGET MoviePlayerDemo AND TARGET jexdump)
  add_test(NAME jexdump.same_as_host COMMAND ${CMAKE_COMMAND}
    "-DRUN=${CMAKE_CROSSCOMPILING_EMULATOR}" -DJEXDUMP=$<TARGET_FILE:jexdump>
    -DHOST_JEXDUMP=${JEX_HOST_JEXDUMP} -DMOVIE=${CMAKE_BINARY_DIR}/MoviePlayer/demo.jex
    -DOUT=${CMAKE_CURRENT_BINARY_DIR}/same_as_host
    -P ${PROJECT_SOURCE_DIR}/tools/jexdump/check_same_as_host.cmake)
endif()
