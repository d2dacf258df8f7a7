# The headers that plugin and app authors include: shell/application.h,
# shell/option.h and shell/plugin/*.h, and what they include of the shell in
# turn. Runs in the build (the header test) and at install time, so the
# installed set always matches the sources as they are then. An install script
# runs with no policy set: the functions keep this version's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# The public headers under root, relative to it.
function(tarnwick_public_headers root out)
  file(GLOB headers RELATIVE "${root}" "${root}/shell/plugin/*.h")
  list(PREPEND headers shell/application.h shell/option.h)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# The public headers and every header of the shell they include, directly or
# not, relative to root.
function(tarnwick_public_header_closure root out)
  tarnwick_public_headers("${root}" pending)
  set(found "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found)
      continue()
    endif()
    if(NOT EXISTS "${root}/${header}")
      message(FATAL_ERROR "tarnwick: a public header includes ${header}, which is not there")
    endif()
    list(APPEND found "${header}")
    file(STRINGS "${root}/${header}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"shell/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      list(APPEND pending "${included}")
    endforeach()
  endwhile()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Installs the closure of root's public headers under destination (an absolute
# path, DESTDIR applies), keeping their folders.
function(tarnwick_install_public_headers root destination)
  tarnwick_public_header_closure("${root}" headers)
  foreach(header IN LISTS headers)
    cmake_path(GET header PARENT_PATH folder)
    file(INSTALL DESTINATION "${destination}/${folder}" TYPE FILE FILES "${root}/${header}")
  endforeach()
endfunction()

cmake_policy(POP)
