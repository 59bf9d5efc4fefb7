# The language level and build type every Tallowquill build uses (native and Windows cross build).
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()
# GCC 12 knows C++23 as c++2b. Applied to our own targets only.
set(TQ_WARNINGS -std=c++2b -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
