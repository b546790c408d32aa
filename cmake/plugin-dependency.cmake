# SPDX-License-Identifier: GPL-3.0-or-later
# kpal_plugin_dependency(PREFIX WHAT DEBIAN_PACKAGE MODULE...): looks for a
# plug-in's pkg-config modules (imported target PkgConfig::PREFIX, visible to
# the tests). Sets PREFIX_FOUND; when they are missing, says that WHAT is not
# built, or stops the configuration when KPAL_PLUGINS_REQUIRED is on.
function(kpal_plugin_dependency prefix what debian_package)
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} IMPORTED_TARGET GLOBAL ${ARGN})
  endif()
  if(NOT ${prefix}_FOUND)
    if(KPAL_PLUGINS_REQUIRED)
      message(FATAL_ERROR "${what}: ${ARGN} not found (Debian: ${debian_package}), and KPAL_PLUGINS_REQUIRED is on")
    endif()
    message(STATUS "${what}: not built (${ARGN} not found; Debian: ${debian_package})")
  endif()
  set(${prefix}_FOUND ${${prefix}_FOUND} PARENT_SCOPE)
endfunction()
