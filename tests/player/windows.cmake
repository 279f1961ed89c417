# The player's tests on Windows (run under Wine when cross-built): its
# pieces with the native back end in one program, and the bundled player
# run as a program in a window.
add_executable(jex_tests_player
  command_line_test.cpp
  devices_test.cpp)
target_link_libraries(jex_tests_player PRIVATE jex_player_core jex_internal
  GTest::gtest GTest::gtest_main)
jex_target_options(jex_tests_player)
gtest_discover_tests(jex_tests_player DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)
