# Runs public_headers.cmake on the fixture tree beside it, whose headers each
# break one rule, and fails unless it reports exactly those headers, each for
# its own reason: a header check that passes everything would pass this build too.
# Run as: cmake -DCXX=<compiler> -DWORK=<scratch dir> -P public_headers_refuses.cmake
set(fixture ${CMAKE_CURRENT_LIST_DIR}/public_headers_fixture)
set(bad shell/plugin/not_alone.h shell/plugin/leaks_internal.h shell/plugin/leaks_through.h shell/plugin/leaks_glfw.h
    shell/plugin/leaks_json.h)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DCXX=${CXX} -DSOURCE=${fixture} -DWORK=${WORK} "-DHEADERS=shell/plugin/alone.h;shell/plugin/json_alone.h;${bad}"
          -P ${CMAKE_CURRENT_LIST_DIR}/public_headers.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
set(problems "")
if(result EQUAL 0)
  list(APPEND problems "the check passed")
endif()
foreach(expected
    "shell/plugin/not_alone.h does not compile on its own"
    "shell/plugin/leaks_internal.h includes shell/internal/"
    "shell/plugin/leaks_through.h includes shell/internal/"
    "shell/plugin/leaks_glfw.h includes GLFW/"
    "shell/plugin/leaks_json.h includes nlohmann/json.hpp")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    list(APPEND problems "no \"${expected}\"")
  endif()
endforeach()
foreach(good shell/plugin/alone.h shell/plugin/json_alone.h)
  string(FIND "${output}" "${good}" at)
  if(NOT at EQUAL -1)
    list(APPEND problems "${good}, which breaks no rule, was reported")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "the header check does not refuse what it should: ${problems}")
endif()
