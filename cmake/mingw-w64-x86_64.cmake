# Cross toolchain for the Windows platform layer: mingw-w64 for x86_64, run under Wine.
# The -posix compilers are required: the win32 thread model has no std::thread or std::mutex,
# and GoogleTest does not build without them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TQ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C++ and winpthread runtimes: the executables import system DLLs only, so Wine needs
# no mingw DLLs on its path.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest runs the test executables (and GoogleTest's test listing) through Wine.
find_program(TQ_WINE_PROGRAM wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TQ_WINE_PROGRAM})
