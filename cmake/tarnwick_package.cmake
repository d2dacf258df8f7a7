# The install of the package that apps and plugins build against:
#   include/tarnwick/shell/...        the public headers ("shell/plugin/..." as in the build)
#   lib/libtarnwick_*.a               the shell's libraries
#   lib/tarnwick/libflutter_engine.so the engine stand-in, out of the linker's and loader's way
#   lib/cmake/tarnwick/               the package configuration and tarnwick_add_app
#   libexec/tarnwick/                 tarnwick_icon_scale, which tarnwick_add_app runs
#   share/tarnwick/app/               the stock app's files, the defaults of tarnwick_add_app
#   share/tarnwick/fetch-engine.sh    puts a real engine into a bundle
# No app: the stock launcher runs only with the stand-in.
include(CMakePackageConfigHelpers)

set(TARNWICK_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnwick)
set(TARNWICK_INSTALL_APP_DIR ${CMAKE_INSTALL_DATADIR}/tarnwick/app)
set(TARNWICK_INSTALL_FETCH_ENGINE ${CMAKE_INSTALL_DATADIR}/tarnwick/fetch-engine.sh)

install(TARGETS tarnwick_shell tarnwick_window tarnwick_vsync tarnwick_ime tarnwick_builtin tarnwick_accessibility
                tarnwick_loop tarnwick_embedder tarnwick_plugin tarnwick_clipboard tarnwick_internal tarnwick_internal_base
  EXPORT tarnwickTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS flutter_engine
  EXPORT tarnwickTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarnwick)
install(TARGETS tarnwick_icon_scale
  EXPORT tarnwickTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarnwick)
install(EXPORT tarnwickTargets NAMESPACE tarnwick:: DESTINATION ${TARNWICK_INSTALL_CMAKE_DIR})

install(CODE "
  include(\"${PROJECT_SOURCE_DIR}/cmake/tarnwick_public_headers.cmake\")
  tarnwick_install_public_headers(\"${PROJECT_SOURCE_DIR}\"
    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/tarnwick\")")

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarnwickConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake
  INSTALL_DESTINATION ${TARNWICK_INSTALL_CMAKE_DIR}
  PATH_VARS TARNWICK_INSTALL_APP_DIR TARNWICK_INSTALL_FETCH_ENGINE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tarnwickConfig.cmake
  ${PROJECT_BINARY_DIR}/tarnwickConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/tarnwick_app.cmake
  ${PROJECT_SOURCE_DIR}/cmake/tarnwick_desktop.cmake
  ${PROJECT_SOURCE_DIR}/cmake/tarnwick_bundle.cmake
  ${PROJECT_SOURCE_DIR}/cmake/tarnwick_app_package.cmake
  ${PROJECT_SOURCE_DIR}/cmake/tarnwick_package_bundle.cmake
  ${PROJECT_SOURCE_DIR}/cmake/tarnwick_backtrace.cmake
  DESTINATION ${TARNWICK_INSTALL_CMAKE_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/ DESTINATION ${TARNWICK_INSTALL_APP_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/fetch-engine.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick)
