# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC, posix thread
# flavour (the win32 flavour lacks std::thread and std::mutex). Test programs
# run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOCALORIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOCALORIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOCALORIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOCALORIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOCALORIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The run-time libraries are linked in, so that a DLL or program imports only
# Windows system DLLs (no libwinpthread-1.dll, libstdc++-6.dll, libgcc_s).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ZOCALORIX_WINE wine)
if(ZOCALORIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOCALORIX_WINE})
endif()
