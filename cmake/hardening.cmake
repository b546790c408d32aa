# SPDX-License-Identifier: GPL-3.0-or-later
# Hardened programs, built the way Debian builds its packages: fortified libc
# calls, strong stack protector, control-flow protection, position-independent
# executables and read-only relocations bound at start-up.
#
# The flags come from dpkg-buildflags when it is there (all hardening features
# asked for, so that immediate binding is included), else from the list Debian 12
# gives. Only the hardening flags are taken from it: optimisation, debug
# information and path mapping stay with the build type.
#
# KPAL_HARDEN is on by default for ELF systems (Linux and the like) and off,
# not offered, in sanitizer and fuzzing builds, whose runtimes replace the
# checked libc calls and the stack checks, and for other targets (Windows,
# macOS), whose linkers know none of these flags. A cross build does not ask
# this machine's dpkg-buildflags.
include(CMakeDependentOption)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

cmake_dependent_option(KPAL_HARDEN "Build hardened programs (as dpkg-buildflags gives them)" ON
  "NOT KPAL_SANITIZE;NOT KPAL_FUZZ;UNIX;NOT APPLE" OFF)

if(KPAL_HARDEN)
  set(kpal_harden_compile "")
  set(kpal_harden_link "")
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(KPAL_DPKG_BUILDFLAGS dpkg-buildflags)
    mark_as_advanced(KPAL_DPKG_BUILDFLAGS)
  endif()
  if(KPAL_DPKG_BUILDFLAGS AND NOT CMAKE_CROSSCOMPILING)
    set(kpal_buildflags "")
    foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${KPAL_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE result ERROR_QUIET)
      if(NOT result EQUAL 0)
        set(kpal_buildflags "")
        break()
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(APPEND kpal_buildflags ${flags})
    endforeach()
    foreach(flag IN LISTS kpal_buildflags)
      if(flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|mbranch-protection|[DU]_FORTIFY_SOURCE|Wformat|Werror=format-security)")
        list(APPEND kpal_harden_compile ${flag})
      elseif(flag MATCHES "^-Wl,-z,(relro|now)$")
        list(APPEND kpal_harden_link ${flag})
      endif()
    endforeach()
    if(kpal_harden_compile)
      set(kpal_harden_source "dpkg-buildflags")
    endif()
  endif()
  if(NOT kpal_harden_compile)
    set(kpal_harden_source "built-in list")
    set(kpal_harden_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
    set(kpal_harden_link -Wl,-z,relro -Wl,-z,now)
  endif()
  # Debian 12's dpkg-buildflags leaves control-flow protection to the
  # compiler's default; ask for it wherever the compiler offers it.
  if(NOT kpal_harden_compile MATCHES "-fcf-protection")
    check_cxx_compiler_flag(-fcf-protection KPAL_HAVE_CF_PROTECTION)
    if(KPAL_HAVE_CF_PROTECTION)
      list(APPEND kpal_harden_compile -fcf-protection)
    endif()
  endif()
  # Immediate binding belongs to the list whatever dpkg-buildflags defaults to.
  if(NOT "-Wl,-z,now" IN_LIST kpal_harden_link)
    list(APPEND kpal_harden_link -Wl,-z,now)
  endif()

  foreach(flag IN LISTS kpal_harden_compile)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      # Fortified calls need optimisation: not in Debug builds. A level the
      # compiler or the environment set already is replaced, not redefined.
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>" "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    elseif(NOT flag MATCHES "^-U_FORTIFY_SOURCE")
      add_compile_options(${flag})
    endif()
  endforeach()
  add_link_options(${kpal_harden_link})
  # Position-independent executables (CMake passes -pie when linking).
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  string(REPLACE ";" " " shown "${kpal_harden_compile};${kpal_harden_link};PIE")
  message(STATUS "Hardening (${kpal_harden_source}): ${shown}")
endif()
