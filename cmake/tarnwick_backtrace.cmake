# GCC's own libbacktrace, which gives the shell's stack traces their function
# names and lines. Looked up through the compiler each time, in the build and by
# the installed package, so an install moved to another machine finds that
# machine's copy.

# Defines the imported target tarnwick::backtrace, once per scope (GLOBAL: for
# the whole build).
function(tarnwick_find_backtrace)
  cmake_parse_arguments(PARSE_ARGV 0 backtrace "GLOBAL" "" "")
  if(TARGET tarnwick::backtrace)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
    OUTPUT_VARIABLE library OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${library}" OR NOT EXISTS "${library}")
    message(FATAL_ERROR "tarnwick: ${CMAKE_CXX_COMPILER} has no libbacktrace.a (GCC's libbacktrace is needed for stack traces)")
  endif()
  if(backtrace_GLOBAL)
    add_library(tarnwick::backtrace STATIC IMPORTED GLOBAL)
  else()
    add_library(tarnwick::backtrace STATIC IMPORTED)
  endif()
  set_target_properties(tarnwick::backtrace PROPERTIES IMPORTED_LOCATION "${library}")
endfunction()
