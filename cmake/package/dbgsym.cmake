# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS): mends the -dbgsym package it makes beside
# the .deb. CPack's md5sums name each debug file by its absolute path in the packaging tree, which no installed
# file has (dpkg --verify then checks nothing, and the build's path leaks); here they are made again relative to
# the root, as dpkg reads them, and usr/share/doc/<name>-dbgsym becomes a link to the site package's
# documentation (its copyright and changelog), as Debian's own -dbgsym packages have it. The package is built
# again with the compression CPack used, owned by root.
#
# Variables from the CPack configuration: CPACK_PACKAGE_FILES (what was made), CPACK_TOPLEVEL_DIRECTORY,
# CPACK_DEBIAN_COMPRESSION_TYPE.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-mend")
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${work}" RESULT_VARIABLE unpacked ERROR_VARIABLE why)
  if(NOT unpacked EQUAL 0)
    message(FATAL_ERROR "dbgsym: dpkg-deb -R ${package}: ${why}")
  endif()
  execute_process(COMMAND dpkg-deb -f "${package}" Package OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The documentation is the site package's, on which this one depends at its very version: a link to it.
  string(REGEX REPLACE "-dbgsym$" "" site "${name}")
  file(MAKE_DIRECTORY "${work}/usr/share/doc")
  file(CREATE_LINK "${site}" "${work}/usr/share/doc/${name}" SYMBOLIC)
  # Every regular file of the package (no link), in name order, relative to its root.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${work}" "${work}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(sums "")
  foreach(path IN LISTS files)
    if(IS_SYMLINK "${work}/${path}")
      continue()
    endif()
    file(MD5 "${work}/${path}" sum)
    string(APPEND sums "${sum}  ${path}\n")
  endforeach()
  file(WRITE "${work}/DEBIAN/md5sums" "${sums}")
  file(CHMOD "${work}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(compression gzip)
  if(CPACK_DEBIAN_COMPRESSION_TYPE)
    set(compression ${CPACK_DEBIAN_COMPRESSION_TYPE})
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Z${compression} -b "${work}" "${package}"
                  RESULT_VARIABLE built OUTPUT_QUIET ERROR_VARIABLE why)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "dbgsym: dpkg-deb -b ${package}: ${why}")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
