# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged trees before it packs them, to finish each the
# way Debian packages are:
# - share/doc/PACKAGE/ with the copyright file and the changelog as
#   changelog.Debian.gz;
# - manual pages and the changelog gzip-compressed without a time stamp or
#   name in the gzip header, so that the packages build the same bytes every
#   time;
# - the package's lintian overrides in share/lintian/overrides/PACKAGE;
# - programs, shared library and plug-ins without the compiler's .comment
#   section (CPack's strip keeps it).
# CPACK_KPAL_* are set in packaging/debian/CMakeLists.txt; CPACK_KPAL_PACKAGES pairs
# each install component with its package, "component:package;...".
function(kpal_gzip file)
  execute_process(COMMAND gzip -9 -n -f "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

function(kpal_strip file)
  execute_process(COMMAND "${CPACK_KPAL_STRIP}" --remove-section=.comment "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${file}")
  endif()
endfunction()

# One package's staged tree.
function(kpal_finish_tree tree package)
  file(GLOB_RECURSE pages "${tree}/*.1")
  list(FILTER pages INCLUDE REGEX "/share/man/man1/[^/]+\\.1$")
  foreach(page IN LISTS pages)
    kpal_gzip("${page}")
  endforeach()

  set(doc "${tree}/${CPACK_KPAL_DATADIR}/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY_FILE "${CPACK_KPAL_COPYRIGHT}" "${doc}/copyright")
  file(COPY_FILE "${CPACK_KPAL_CHANGELOG}" "${doc}/changelog.Debian")
  kpal_gzip("${doc}/changelog.Debian")

  set(overrides "${tree}/${CPACK_KPAL_DATADIR}/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(STRINGS "${CPACK_KPAL_LINTIAN_OVERRIDES}" lines REGEX "^kpal: ")
  set(text "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^kpal: " "${package}: " line "${line}")
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE "${overrides}/${package}" "${text}")

  if(CPACK_KPAL_STRIP)
    file(GLOB programs "${tree}/${CPACK_KPAL_BINDIR}/*")
    file(GLOB libraries "${tree}/${CPACK_KPAL_LIBDIR}/*.so.*")
    # The plug-ins, in the folders of the programs that load them.
    file(GLOB plugins "${tree}/${CPACK_KPAL_LIBDIR}/gdk-pixbuf-2.0/*/loaders/*.so"
         "${tree}/lib/gimp/*/plug-ins/*/*")
    foreach(binary IN LISTS programs libraries plugins)
      if(NOT IS_SYMLINK "${binary}")
        kpal_strip("${binary}")
      endif()
    endforeach()
  endif()
endfunction()

set(finished 0)
foreach(pair IN LISTS CPACK_KPAL_PACKAGES)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(IS_DIRECTORY "${tree}")
    kpal_finish_tree("${tree}" "${package}")
    math(EXPR finished "${finished} + 1")
  endif()
endforeach()
if(finished EQUAL 0)
  message(FATAL_ERROR "no staged package tree under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
