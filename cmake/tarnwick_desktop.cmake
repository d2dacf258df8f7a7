# Desktop integration of an installed app: the .desktop entry that menus list and
# that window managers match to the app's windows through StartupWMClass, the icon
# in the hicolor theme, and the AppStream metainfo that software centres read.
# Usable at configure time and from install(CODE).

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

# Stops on a Categories value a desktop would not read: registered category
# names are letters, digits and "-" (a vendor's own start with "X-").
function(tarnwick_check_desktop_categories categories)
  if(NOT categories)
    message(FATAL_ERROR "tarnwick: an app needs at least one desktop category")
  endif()
  foreach(category IN LISTS categories)
    if(NOT category MATCHES "^[A-Za-z0-9-]+$")
      message(FATAL_ERROR "tarnwick: \"${category}\" is not a desktop category (letters, digits and '-')")
    endif()
  endforeach()
endfunction()

# Writes FILE: the entry of the application ID named NAME, described by COMMENT,
# listed under CATEGORIES and started by EXECUTABLE.
function(tarnwick_write_desktop_entry)
  cmake_parse_arguments(PARSE_ARGV 0 entry "" "FILE;ID;NAME;COMMENT;EXECUTABLE" "CATEGORIES")
  tarnwick_check_application_id("${entry_ID}")
  tarnwick_check_desktop_categories("${entry_CATEGORIES}")
  _tarnwick_desktop_string("${entry_NAME}" name)
  _tarnwick_desktop_string("${entry_COMMENT}" comment)
  _tarnwick_desktop_exec_argument("${entry_EXECUTABLE}" exec)
  list(JOIN entry_CATEGORIES ";" categories)
  file(WRITE "${entry_FILE}" "[Desktop Entry]
Type=Application
Name=${name}
Comment=${comment}
Exec=${exec}
Icon=${entry_ID}
StartupWMClass=${entry_ID}
Categories=${categories};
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

# The largest size of the hicolor theme's list that a square PNG of WIDTHxHEIGHT
# fills without being scaled up; stops on an icon that no size fits.
function(tarnwick_hicolor_size png_size out)
  set(sizes 16 22 24 32 36 48 64 72 96 128 192 256 512)
  string(REPLACE "x" ";" sides "${png_size}")
  list(GET sides 0 width)
  list(GET sides 1 height)
  if(NOT width EQUAL height)
    message(FATAL_ERROR "tarnwick: the icon is ${width} x ${height}; an app icon must be square")
  endif()
  set(chosen "")
  foreach(size IN LISTS sizes)
    if(size LESS_EQUAL width)
      set(chosen ${size})
    endif()
  endforeach()
  if(chosen STREQUAL "")
    message(FATAL_ERROR "tarnwick: the icon is ${width} x ${height}; an app icon must be at least 16 x 16")
  endif()
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# True for an id AppStream takes as a component id: a reverse domain name of
# three parts or more (org.example.App).
function(tarnwick_is_reverse_dns id out)
  if(id MATCHES "^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)(\\.[A-Za-z0-9_-]+)+$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_tarnwick_xml_text text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes FILE: the AppStream metainfo of the desktop application ID, whose entry is
# ID.desktop and whose command is BINARY. DESCRIPTION's paragraphs are separated by
# blank lines; LICENSE is the app's SPDX expression, METADATA_LICENSE the file's.
function(tarnwick_write_metainfo)
  cmake_parse_arguments(PARSE_ARGV 0 info "" "FILE;ID;NAME;SUMMARY;DESCRIPTION;LICENSE;METADATA_LICENSE;BINARY" "")
  foreach(field ID NAME SUMMARY DESCRIPTION LICENSE METADATA_LICENSE BINARY)
    if("${info_${field}}" STREQUAL "")
      message(FATAL_ERROR "tarnwick: the AppStream metainfo of ${info_ID} needs a ${field}")
    endif()
  endforeach()
  foreach(field NAME SUMMARY LICENSE METADATA_LICENSE)
    if(info_${field} MATCHES "[\n\r]")
      message(FATAL_ERROR "tarnwick: the AppStream ${field} of ${info_ID} cannot hold a line break")
    endif()
  endforeach()
  foreach(field ID NAME SUMMARY LICENSE METADATA_LICENSE BINARY)
    _tarnwick_xml_text("${info_${field}}" ${field})
  endforeach()
  # Paragraphs split at blank lines, each one's white space folded; ";" kept out of
  # the way of the list of paragraphs.
  string(ASCII 12 break)
  string(ASCII 30 semicolon)
  string(REPLACE ";" "${semicolon}" description "${info_DESCRIPTION}")
  string(REPLACE "\r" "" description "${description}")
  string(REGEX REPLACE "\n[ \t]*\n[ \t\n]*" "${break}" description "${description}")
  string(REGEX REPLACE "[ \t\n]+" " " description "${description}")
  string(REPLACE "${break}" ";" paragraphs "${description}")
  set(description "")
  foreach(paragraph IN LISTS paragraphs)
    string(STRIP "${paragraph}" paragraph)
    string(REPLACE "${semicolon}" ";" paragraph "${paragraph}")
    _tarnwick_xml_text("${paragraph}" paragraph)
    if(NOT paragraph STREQUAL "")
      string(APPEND description "    <p>${paragraph}</p>\n")
    endif()
  endforeach()
  file(WRITE "${info_FILE}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<component type=\"desktop-application\">
  <id>${ID}</id>
  <metadata_license>${METADATA_LICENSE}</metadata_license>
  <project_license>${LICENSE}</project_license>
  <name>${NAME}</name>
  <summary>${SUMMARY}</summary>
  <description>
${description}  </description>
  <launchable type=\"desktop-id\">${ID}.desktop</launchable>
  <provides>
    <binary>${BINARY}</binary>
  </provides>
</component>
")
endfunction()
