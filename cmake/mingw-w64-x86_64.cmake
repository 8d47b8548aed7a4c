# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so that std::thread is there). Everything is linked statically: the
# programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DERIVERIZ_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DERIVERIZ_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DERIVERIZ_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DERIVERIZ_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DERIVERIZ_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Unicode Windows API throughout; nothing older than Windows 10 to support.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Tests run under 64-bit wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-emulator)
