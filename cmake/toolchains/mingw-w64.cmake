# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so that std::thread and std::mutex are available) and runs the
# target programs under Wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(JEX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${JEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${JEX_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${JEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs (tests, and the tools that write the demo at build time)
# run through Wine, with a prefix of their own inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh)
