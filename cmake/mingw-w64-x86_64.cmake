# SPDX-License-Identifier: GPL-3.0-or-later
#
# Toolchain for 64-bit Windows programs cross-built with Debian's mingw-w64
# (posix thread model), run and tested under Wine.
#
#   cmake -S . -B build-windows/kpal -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DKPAL_WINDOWS_DEPS=$PWD/build-windows/deps
#
# KPAL_WINDOWS_DEPS is the prefix that scripts/windows/deps.sh fills with the
# static Windows libraries (zlib, libpng, libjpeg-turbo, giflib, libimagequant,
# GoogleTest). find_package, find_library, find_path and pkg-config look there
# and nowhere else, so no library of the Linux host can slip into a Windows
# build. Programs link libgcc, libstdc++ and winpthread statically: an .exe
# needs no DLL besides those of Windows itself.
#
# Test programs, gtest_discover_tests and try_run go through
# scripts/windows/wine-run.sh with the Wine prefix KPAL_WINEPREFIX (default:
# wine-prefix in the build folder), which the wrapper makes on first use.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kpal_triplet x86_64-w64-mingw32)
# Full paths, so that a missing package fails here and not halfway through a
# build; the binutils are named outright, as the host's ar cannot index PE
# objects.
foreach(_kpal_tool
    C_COMPILER:gcc-posix CXX_COMPILER:g++-posix RC_COMPILER:windres
    AR:ar RANLIB:ranlib NM:nm OBJCOPY:objcopy OBJDUMP:objdump STRIP:strip)
  string(REPLACE ":" ";" _kpal_tool "${_kpal_tool}")
  list(GET _kpal_tool 0 _kpal_var)
  list(GET _kpal_tool 1 _kpal_name)
  find_program(CMAKE_${_kpal_var} ${_kpal_triplet}-${_kpal_name})
  if(NOT CMAKE_${_kpal_var})
    message(FATAL_ERROR
      "${_kpal_triplet}-${_kpal_name} not found: install the packages of "
      "scripts/windows/debian-packages.txt (scripts/windows/deps.sh does).")
  endif()
endforeach()

# The deps prefix: from -DKPAL_WINDOWS_DEPS=... or the environment. Both are
# handed on to try_compile projects, which read this file again.
if(NOT KPAL_WINDOWS_DEPS AND DEFINED ENV{KPAL_WINDOWS_DEPS})
  set(KPAL_WINDOWS_DEPS "$ENV{KPAL_WINDOWS_DEPS}")
endif()
if(NOT KPAL_WINDOWS_DEPS)
  message(FATAL_ERROR
    "KPAL_WINDOWS_DEPS is not set: run scripts/windows/deps.sh BUILD_DIR, then "
    "configure with -DKPAL_WINDOWS_DEPS=BUILD_DIR/deps (an absolute path).")
endif()
if(NOT IS_ABSOLUTE "${KPAL_WINDOWS_DEPS}" OR NOT IS_DIRECTORY "${KPAL_WINDOWS_DEPS}")
  message(FATAL_ERROR
    "KPAL_WINDOWS_DEPS must be the absolute path of an existing folder "
    "(made by scripts/windows/deps.sh), not '${KPAL_WINDOWS_DEPS}'.")
endif()
set(KPAL_WINDOWS_DEPS "${KPAL_WINDOWS_DEPS}" CACHE PATH
  "Prefix of the static Windows libraries made by scripts/windows/deps.sh")
set(ENV{KPAL_WINDOWS_DEPS} "${KPAL_WINDOWS_DEPS}")

set(CMAKE_FIND_ROOT_PATH "${KPAL_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefix holds static libraries only; FindZLIB asks for them by name.
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config: the prefix's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${KPAL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# No runtime DLLs of the compiler: libgcc, libstdc++ and winpthread go into
# every program and DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows programs run under Wine, in a prefix of this build folder.
if(NOT KPAL_WINEPREFIX AND DEFINED ENV{KPAL_WINEPREFIX})
  set(KPAL_WINEPREFIX "$ENV{KPAL_WINEPREFIX}")
endif()
if(NOT KPAL_WINEPREFIX)
  set(KPAL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
endif()
set(KPAL_WINEPREFIX "${KPAL_WINEPREFIX}" CACHE PATH
  "Wine prefix in which test programs run (made on first use)")
set(ENV{KPAL_WINEPREFIX} "${KPAL_WINEPREFIX}")
get_filename_component(_kpal_wine_run
  "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_kpal_wine_run};--prefix;${KPAL_WINEPREFIX}")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KPAL_WINDOWS_DEPS KPAL_WINEPREFIX)
