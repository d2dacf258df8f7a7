# Lays out an app's bundle in the build tree (cmake -P, run by the build):
#
#   -DBUNDLE=dir -DENGINE=file -DICU_DATA=file -DICON=file -DASSETS=dir
#   -DASSET_LIST=file [-DAOT_LIBRARY=file] -DMANIFEST=file
#
# ASSET_LIST names the files of ASSETS, one a line, relative to it. MANIFEST keeps
# what the last run copied: what it copied and this run does not (debug assets'
# kernel_blob.bin after a switch to release ones, a libapp.so no longer given) is
# removed, so the bundle never runs yesterday's app. Files the build did not put
# there are left alone.

cmake_minimum_required(VERSION 3.25)

foreach(variable BUNDLE ENGINE ICU_DATA ICON ASSETS ASSET_LIST MANIFEST)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "tarnwick_bundle: ${variable} is not set")
  endif()
endforeach()

# Bundle paths (relative to BUNDLE) and the files they are copied from.
set(targets libflutter_engine.so icudtl.dat assets/icon.png)
set(sources "${ENGINE}" "${ICU_DATA}" "${ICON}")
if(AOT_LIBRARY)
  list(APPEND targets libapp.so)
  list(APPEND sources "${AOT_LIBRARY}")
endif()
file(STRINGS "${ASSET_LIST}" assets ENCODING UTF-8)
foreach(asset IN LISTS assets)
  list(APPEND targets "flutter_assets/${asset}")
  list(APPEND sources "${ASSETS}/${asset}")
endforeach()

if(EXISTS "${MANIFEST}")
  file(STRINGS "${MANIFEST}" copied ENCODING UTF-8)
  foreach(old IN LISTS copied)
    if(old IN_LIST targets)
      continue()
    endif()
    file(REMOVE "${BUNDLE}/${old}")
    # Folders of flutter_assets that the removal left empty go too.
    cmake_path(GET old PARENT_PATH folder)
    while(folder MATCHES "^flutter_assets/")
      file(GLOB left LIST_DIRECTORIES true "${BUNDLE}/${folder}/*")
      if(left OR NOT IS_DIRECTORY "${BUNDLE}/${folder}")
        break()
      endif()
      file(REMOVE_RECURSE "${BUNDLE}/${folder}")
      cmake_path(GET folder PARENT_PATH folder)
    endwhile()
  endforeach()
endif()

file(MAKE_DIRECTORY "${BUNDLE}/flutter_assets" "${BUNDLE}/assets")
foreach(target source IN ZIP_LISTS targets sources)
  cmake_path(GET target PARENT_PATH folder)
  file(MAKE_DIRECTORY "${BUNDLE}/${folder}")
  file(COPY_FILE "${source}" "${BUNDLE}/${target}")
endforeach()

list(JOIN targets "\n" manifest)
file(WRITE "${MANIFEST}" "${manifest}\n")
