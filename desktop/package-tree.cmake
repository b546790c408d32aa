# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged tree before it packs it, to finish it the way
# Debian packages are:
# - manual pages gzip-compressed and the Debian changelog as
#   share/doc/kpal/changelog.Debian.gz, both without a time stamp or name in
#   the gzip header, so that the package builds the same bytes every time;
# - the package's lintian overrides in share/lintian/overrides/kpal;
# - the programs without the compiler's .comment section (CPack's strip keeps
#   it).
# CPACK_KPAL_* are set in desktop/CMakeLists.txt.
function(kpal_gzip file)
  execute_process(COMMAND gzip -9 -n -f "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${tree}/${CPACK_KPAL_BINDIR}")
  message(FATAL_ERROR "no ${CPACK_KPAL_BINDIR} in the staged tree ${tree}")
endif()

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
list(FILTER pages INCLUDE REGEX "/share/man/man1/[^/]+\\.1$")
foreach(page IN LISTS pages)
  kpal_gzip("${page}")
endforeach()

set(doc "${tree}/${CPACK_KPAL_DOCDIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_KPAL_CHANGELOG}" "${doc}/changelog.Debian")
kpal_gzip("${doc}/changelog.Debian")

set(overrides "${tree}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_KPAL_LINTIAN_OVERRIDES}" "${overrides}/kpal")

if(CPACK_KPAL_STRIP)
  file(GLOB programs "${tree}/${CPACK_KPAL_BINDIR}/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_KPAL_STRIP}" --remove-section=.comment "${program}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "strip failed on ${program}")
    endif()
  endforeach()
endif()
