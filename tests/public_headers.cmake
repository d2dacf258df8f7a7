# Compiles each public header on its own, with nothing on the include path but the
# repository's root (or an installed include/tarnwick), and fails when one does not
# compile or pulls in, even through another header, GLFW, EGL, ICU, the engine binding or the shell's internals,
# or Boost or (outside the JSON headers) the JSON library.
# Run as: cmake -DCXX=<compiler> -DSOURCE=<repository root> -DWORK=<scratch dir> -P public_headers.cmake
# -DHEADERS=<list, relative to SOURCE> checks those headers in place of the public ones.
if(DEFINED HEADERS)
  set(headers ${HEADERS})
else()
  include(${CMAKE_CURRENT_LIST_DIR}/../cmake/tarnwick_public_headers.cmake)
  tarnwick_public_headers(${SOURCE} headers)
endif()
file(MAKE_DIRECTORY ${WORK})
set(failed "")
foreach(header ${headers})
  string(MAKE_C_IDENTIFIER ${header} unit)
  set(source ${WORK}/${unit}.cc)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(
    COMMAND ${CXX} -std=c++2b -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I${SOURCE} ${source} -MD -MF ${WORK}/${unit}.d
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message("${header} does not compile on its own:\n${errors}")
    list(APPEND failed ${header})
    continue()
  endif()
  file(READ ${WORK}/${unit}.d depends)
  # The big-integer and JSON libraries would be compiled by every file that
  # includes the header; only the JSON headers, for JSON channels, bring the latter.
  set(forbidden GLFW/ EGL/ GL/ unicode/ shell/internal/ shell/embedder/ boost/)
  if(NOT header MATCHES "^shell/plugin/json")
    list(APPEND forbidden nlohmann/json.hpp)
  endif()
  foreach(path ${forbidden})
    string(FIND "${depends}" "${path}" at)
    if(NOT at EQUAL -1)
      message("${header} includes ${path}")
      list(APPEND failed ${header})
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "public headers that fail: ${failed}")
endif()
list(LENGTH headers count)
message("${count} public headers compile on their own")
