# Cross-building the Windows x64 program on Linux with mingw-w64.
#
# The -posix compilers use the posix thread model: the win32 model has no
# std::thread or std::mutex (and GoogleTest does not build with it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLIVORA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLIVORA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLIVORA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PLIVORA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PLIVORA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C, C++ and threading runtimes: the exe and the tests need no mingw DLL
# beside them (a missing one makes a program exit 53 without a word).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Unicode Win32 APIs throughout, and no min/max macros from <windows.h>.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

# Header-only libraries of the build machine (RapidJSON, cpp-httplib for the
# loopback test servers) are reached through links in the build tree, so that
# /usr/include itself, with the Linux C library's headers, never enters the
# cross build's include path.
set(PLIVORA_CROSS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cross-include)
if(NOT EXISTS ${PLIVORA_CROSS_INCLUDE_DIR}/rapidjson AND EXISTS /usr/include/rapidjson)
  file(MAKE_DIRECTORY ${PLIVORA_CROSS_INCLUDE_DIR})
  file(CREATE_LINK /usr/include/rapidjson ${PLIVORA_CROSS_INCLUDE_DIR}/rapidjson SYMBOLIC)
endif()
if(NOT EXISTS ${PLIVORA_CROSS_INCLUDE_DIR}/httplib.h AND EXISTS /usr/include/httplib.h)
  file(MAKE_DIRECTORY ${PLIVORA_CROSS_INCLUDE_DIR})
  file(CREATE_LINK /usr/include/httplib.h ${PLIVORA_CROSS_INCLUDE_DIR}/httplib.h SYMBOLIC)
endif()
set(RAPIDJSON_INCLUDE_DIR ${PLIVORA_CROSS_INCLUDE_DIR} CACHE PATH "RapidJSON headers")
