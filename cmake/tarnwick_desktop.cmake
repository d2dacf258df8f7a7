# Desktop integration of an installed app: the .desktop entry that menus list and
# that window managers match to the app's windows through StartupWMClass, and the
# icon in the hicolor theme. Usable at configure time and from install(CODE).

# The id the shell gives a window when no id is chosen: the title's ASCII letters
# and digits in lower case, every other run of bytes one "-", none at either end.
function(tarnwick_application_id_from_title title out)
  string(TOLOWER "${title}" id)
  string(REGEX REPLACE "[^a-z0-9]+" "-" id "${id}")
  string(REGEX REPLACE "^-+|-+$" "" id "${id}")
  if(id STREQUAL "")
    set(id "tarnwick")
  endif()
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

# Stops on an id that cannot name a desktop file or a window class.
function(tarnwick_check_application_id id)
  if(NOT id MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$")
    message(FATAL_ERROR "tarnwick: application id \"${id}\" may hold only letters, digits, '.', '_' and '-'")
  endif()
endfunction()

# A string value of a desktop entry: backslashes doubled; no line breaks.
function(_tarnwick_desktop_string value out)
  if(value MATCHES "[\n\r]")
    message(FATAL_ERROR "tarnwick: a desktop entry value cannot hold a line break: ${value}")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One argument of Exec: quoted, with the characters that are special inside the
# quotes escaped, then escaped again as a string value; "%" doubled so that no
# part of a path reads as a field code.
function(_tarnwick_desktop_exec_argument argument out)
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${argument}")
  _tarnwick_desktop_string("\"${quoted}\"" value)
  string(REPLACE "%" "%%" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Writes FILE: the entry of the application ID named NAME, started by EXECUTABLE.
function(tarnwick_write_desktop_entry)
  cmake_parse_arguments(PARSE_ARGV 0 entry "" "FILE;ID;NAME;EXECUTABLE" "")
  tarnwick_check_application_id("${entry_ID}")
  _tarnwick_desktop_string("${entry_NAME}" name)
  _tarnwick_desktop_exec_argument("${entry_EXECUTABLE}" exec)
  file(WRITE "${entry_FILE}" "[Desktop Entry]
Type=Application
Name=${name}
Exec=${exec}
Icon=${entry_ID}
StartupWMClass=${entry_ID}
Terminal=false
")
endfunction()

# The hicolor folder of a PNG icon, "WIDTHxHEIGHT", read from its header.
function(tarnwick_png_icon_size png out)
  file(READ "${png}" header LIMIT 24 HEX)
  if(NOT header MATCHES "^89504e470d0a1a0a........49484452(........)(........)$")
    message(FATAL_ERROR "tarnwick: the icon ${png} is not a PNG file")
  endif()
  math(EXPR width "0x${CMAKE_MATCH_1}")
  math(EXPR height "0x${CMAKE_MATCH_2}")
  set(${out} "${width}x${height}" PARENT_SCOPE)
endfunction()
