# The packages of the apps that tarnwick_add_app installs, through CPack:
#
#   cpack -G DEB    the app's install under /usr: lib/ID/, bin/NAME, the menu entry,
#                   the icon, the metainfo; Depends from the binaries and libsystemd0
#   cpack -G TGZ    the bundle alone, at the tarball's top, to unpack and run anywhere
#
# Each app records its settings here; at the end of the top-level folder CPack
# is set up once for the project. Where a project installs several apps the
# package is of the first, and `cpack -D TARNWICK_PACKAGE_APP=NAME` picks another.

include_guard(GLOBAL)

# A Debian package name: lower case; "_" is not allowed in one, "-" stands for it.
function(_tarnwick_package_name id out)
  string(TOLOWER "${id}" name)
  string(REPLACE "_" "-" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(_tarnwick_app_package name)
  cmake_parse_arguments(PARSE_ARGV 1 package "" "ID;VERSION;MAINTAINER;SUMMARY;DESCRIPTION;ENGINE" "")
  if(NOT package_VERSION MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
    message(FATAL_ERROR "tarnwick_add_app(${name}): VERSION \"${package_VERSION}\" must start with a digit and hold only letters, digits and . + ~ -")
  endif()
  if(package_MAINTAINER MATCHES "[\n\r]")
    message(FATAL_ERROR "tarnwick_add_app(${name}): MAINTAINER cannot hold a line break")
  endif()
  _tarnwick_package_name("${package_ID}" package_name)

  # The settings as CMake code for the project's package configuration.
  set(settings "")
  foreach(field ID VERSION MAINTAINER SUMMARY DESCRIPTION ENGINE)
    string(APPEND settings "set(_tarnwick_${name}_${field} [==[${package_${field}}]==])\n")
  endforeach()
  string(APPEND settings "set(_tarnwick_${name}_PACKAGE [==[${package_name}]==])\n")
  set_property(GLOBAL APPEND_STRING PROPERTY TARNWICK_PACKAGE_SETTINGS "${settings}")
  get_property(apps GLOBAL PROPERTY TARNWICK_PACKAGED_APPS)
  if(NOT apps)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _tarnwick_configure_packages)
  endif()
  set_property(GLOBAL APPEND PROPERTY TARNWICK_PACKAGED_APPS "${name}")
endfunction()

# Runs at the end of the top-level folder: writes the per-generator settings
# that cpack reads (CPACK_PROJECT_CONFIG_FILE) and includes CPack.
function(_tarnwick_configure_packages)
  if(DEFINED CPack_CMake_INCLUDED)
    message(NOTICE "tarnwick_add_app: the project includes CPack itself, so its packages are its own")
    return()
  endif()
  get_property(apps GLOBAL PROPERTY TARNWICK_PACKAGED_APPS)
  get_property(settings GLOBAL PROPERTY TARNWICK_PACKAGE_SETTINGS)
  list(GET apps 0 first)
  set(config "${CMAKE_BINARY_DIR}/tarnwick_package_settings.cmake")
  file(CONFIGURE OUTPUT "${config}" @ONLY CONTENT [==[
# Written by tarnwick_add_app: cpack reads this once for each generator.
@settings@
set(_tarnwick_apps [=[@apps@]=])
if(NOT DEFINED TARNWICK_PACKAGE_APP)
  set(TARNWICK_PACKAGE_APP [=[@first@]=])
endif()
list(FIND _tarnwick_apps "${TARNWICK_PACKAGE_APP}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "tarnwick: TARNWICK_PACKAGE_APP=${TARNWICK_PACKAGE_APP} is none of this project's apps (${_tarnwick_apps})")
endif()
set(_app "${TARNWICK_PACKAGE_APP}")
set(_id "${_tarnwick_${_app}_ID}")
if(NOT _tarnwick_${_app}_ENGINE)
  message(FATAL_ERROR "tarnwick: ${_app} was given no ENGINE, so a package of it would not start; give tarnwick_add_app(${_app}) the ENGINE the app runs with")
endif()

set(CPACK_PACKAGE_NAME "${_tarnwick_${_app}_PACKAGE}")
set(CPACK_PACKAGE_VERSION "${_tarnwick_${_app}_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_tarnwick_${_app}_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${_tarnwick_${_app}_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
# Packages carry no debugging symbols; the build tree keeps them.
set(CPACK_STRIP_FILES ON)
# cmake_install.cmake of this build, one component at a time.
set(_project [=[@CMAKE_BINARY_DIR@]=] [=[@PROJECT_NAME@]=])

if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT _tarnwick_${_app}_MAINTAINER)
    message(FATAL_ERROR "tarnwick: a Debian package needs a maintainer; give tarnwick_add_app(${_app}) MAINTAINER \"Name <address>\"")
  endif()
  set(CPACK_INSTALL_CMAKE_PROJECTS ${_project} "${_id}" / ${_project} "${_id}-desktop" /)
  # The desktop entry names the installed command, so the install runs with the
  # package's own prefix (/usr) and the staging folder as DESTDIR.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME "${CPACK_PACKAGE_NAME}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_tarnwick_${_app}_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The shell opens libsystemd (the D-Bus client of the desktop settings) at run
  # time, so no binary names it and dpkg-shlibdeps cannot find it.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0")
  # Screen readers reach the app over the accessibility bus, which at-spi2-core
  # starts; desktops bring it, and without it the app runs as before.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core")
elseif(CPACK_GENERATOR MATCHES "^(TGZ|TXZ|TBZ2|TZST|ZIP|7Z)$")
  # The bundle finds everything beside its executable, so it runs wherever it is
  # unpacked; the menu entry and the bin link name fixed paths and stay out.
  set(CPACK_INSTALL_CMAKE_PROJECTS ${_project} "${_id}" /)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(TARNWICK_PACKAGE_BUNDLE "lib/${_id}")
  set(CPACK_PRE_BUILD_SCRIPTS [=[@CMAKE_CURRENT_FUNCTION_LIST_DIR@/tarnwick_package_bundle.cmake]=])
else()
  message(FATAL_ERROR "tarnwick: the apps' packages are made with -G DEB or an archive generator (TGZ, TXZ, ZIP...), not ${CPACK_GENERATOR}")
endif()
]==])
  set(CPACK_PROJECT_CONFIG_FILE "${config}")
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_PACKAGE_NAME "${first}")
  set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
  include(CPack)
endfunction()
