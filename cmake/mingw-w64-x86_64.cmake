# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads
# flavour: the win32-threads one lacks std::mutex and std::thread in GCC 12).
#
# Optional: VORLITH_WINDOWS_DEPS, the prefix that scripts/build-windows-deps.sh
# filled with the static libpng and libjpeg that JUCE's image loaders include.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# try_compile projects see the toolchain file again, but not the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLITH_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(VORLITH_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${VORLITH_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package is the host's (its helper juceaide runs on the build
# machine during the build); it is found through JUCE_DIR.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# JUCE 7 draws text through GDI with MinGW (its DirectWrite code needs MSVC or
# clang); saying so up front spares every build the framework's warning.
set(CMAKE_CXX_FLAGS_INIT "-DJUCE_USE_DIRECTWRITE=0")

# Link the compiler's runtime (libstdc++, libgcc, winpthread) statically, so
# that a module imports nothing but Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

if(VORLITH_WINDOWS_DEPS)
    # JUCE's PNG and JPEG loaders include <png.h> and <jpeglib.h> (Debian's
    # JUCE has no bundled copies); zlib is MinGW's own.
    set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${VORLITH_WINDOWS_DEPS}/include)
    set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VORLITH_WINDOWS_DEPS}/include)
    set(_win_default_libs
        -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32
        -luuid -lcomdlg32 -ladvapi32)
    string(JOIN " " _codec_libs
        ${VORLITH_WINDOWS_DEPS}/lib/libpng.a ${VORLITH_WINDOWS_DEPS}/lib/libjpeg.a -lz
        ${_win_default_libs})
    # Setting these replaces CMake's default list, hence the system libraries.
    set(CMAKE_C_STANDARD_LIBRARIES "${_codec_libs}" CACHE STRING "" FORCE)
    set(CMAKE_CXX_STANDARD_LIBRARIES "${_codec_libs}" CACHE STRING "" FORCE)
endif()
