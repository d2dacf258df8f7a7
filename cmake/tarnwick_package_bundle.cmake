# Run by cpack for an archive of an app, once the bundle is installed into the
# staging folder as lib/ID/ (TARNWICK_PACKAGE_BUNDLE): lifts the bundle's files
# to the archive's top, so that the archive unpacks into the bundle itself.
if(NOT TARNWICK_PACKAGE_BUNDLE)
  return()
endif()
set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${staging}/${TARNWICK_PACKAGE_BUNDLE}")
  message(FATAL_ERROR "tarnwick: the staged package holds no ${TARNWICK_PACKAGE_BUNDLE}/")
endif()
file(GLOB files LIST_DIRECTORIES true RELATIVE "${staging}/${TARNWICK_PACKAGE_BUNDLE}"
  "${staging}/${TARNWICK_PACKAGE_BUNDLE}/*")
file(RENAME "${staging}/${TARNWICK_PACKAGE_BUNDLE}" "${staging}/.tarnwick-bundle")
string(REGEX REPLACE "/.*" "" top "${TARNWICK_PACKAGE_BUNDLE}")
file(REMOVE_RECURSE "${staging}/${top}")
foreach(file IN LISTS files)
  file(RENAME "${staging}/.tarnwick-bundle/${file}" "${staging}/${file}")
endforeach()
file(REMOVE_RECURSE "${staging}/.tarnwick-bundle")
