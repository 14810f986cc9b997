# Fails when a source file includes a header of a higher layer.
#
#   cmake -DSOURCE_DIR=<src> -P check_layers.cmake
#       reads every <src>/**/*.h and *.cpp, maps each `#include "folder/..."` to the folder's layer
#       and fails, listing the offenders, when a file includes a folder above its own, a folder of
#       its own layer that it is not explicitly allowed to include, or a folder that has no layer.
#   cmake -DSOURCE_DIR=<src> -DEXPECTED=<file> -P check_layers.cmake
#       succeeds exactly when the offenders found are the lines of <file> (used to test the check).
cmake_minimum_required(VERSION 3.25)

# The layers from the bottom up; folders on one line form one layer. A folder may include its own
# headers and those of every lower layer. A header named by its path is a layer of its own, apart
# from the rest of its folder.
set(LAYERS
  "veskverify/results.h"
  "util"
  "json der"
  "hash"
  "model"
  "attestation"
  "verifier"
  "evaluation intake checkpoint"
  "state"
  "veskverify api"
  "cli")

# Folders of one layer that may include each other, as "from>to": the library facade (api)
# implements the public headers (veskverify, installed from include/). json and der, and
# evaluation, intake and checkpoint, are peers that stay apart.
set(ALLOWED_PEERS "api>veskverify")

# Headers written into the build tree, included without a folder.
set(GENERATED_HEADERS "vesk_revision.h")


if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: pass -DSOURCE_DIR=<src>")
endif()

set(rank 0)
foreach(layer IN LISTS LAYERS)
  string(REPLACE " " ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(RANK_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT files)
set(offenders "")
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  # The top folder under SOURCE_DIR names the layer.
  string(REGEX REPLACE "/.*" "" from "${dir}")
  if(from STREQUAL "" OR NOT DEFINED RANK_${from})
    list(APPEND offenders "${file}: folder '${from}' has no layer")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      if(NOT header IN_LIST GENERATED_HEADERS AND NOT EXISTS "${SOURCE_DIR}/${dir}/${header}")
        list(APPEND offenders "${file}: includes ${header}, which is neither in its folder nor generated")
      endif()
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" to "${header}")
    if(DEFINED RANK_${header})
      set(to "${header}")
    endif()
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED RANK_${to})
      list(APPEND offenders "${file}: includes ${header} of folder '${to}', which has no layer")
    elseif(RANK_${to} GREATER RANK_${from})
      list(APPEND offenders "${file}: includes ${header} of the higher layer '${to}'")
    elseif(RANK_${to} EQUAL RANK_${from} AND NOT "${from}>${to}" IN_LIST ALLOWED_PEERS)
      list(APPEND offenders "${file}: includes ${header} of '${to}', a peer it may not include")
    endif()
  endforeach()
endforeach()

if(DEFINED EXPECTED)
  file(STRINGS "${EXPECTED}" expected)
  if(NOT offenders STREQUAL expected)
    string(REPLACE ";" "\n  " got "${offenders}")
    string(REPLACE ";" "\n  " want "${expected}")
    message(FATAL_ERROR "check_layers: offenders differ from ${EXPECTED}\ngot:\n  ${got}\nwant:\n  ${want}")
  endif()
  list(LENGTH offenders n)
  message(STATUS "check_layers: found the ${n} expected offender(s)")
  return()
endif()

if(offenders)
  list(LENGTH offenders n)
  string(REPLACE ";" "\n  " text "${offenders}")
  message(FATAL_ERROR "check_layers: ${n} include(s) against the layer order:\n  ${text}")
endif()
list(LENGTH files n)
message(STATUS "check_layers: ${n} files include only their own and lower layers")
