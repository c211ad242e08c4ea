# Fails when an object of a target was compiled from a header of a layer
# that TALVO_CHECK_LAYER may not use. What counts is what the compiler
# really opened (the <object>.includes files cmake/keep-includes.sh keeps),
# so every include form is seen: <folder/x.hpp>, "folder/x.hpp",
# "../folder/x.hpp", and a header reached through another header.
# Run with -P before a target links; lists are given comma-separated:
#   TALVO_CHECK_LAYER    the layer the objects belong to
#   TALVO_CHECK_ALLOWED  the folders it may include; an entry with a slash
#                        (host/serve, host/bridge.hpp) allows that part of
#                        a folder only, for a part held below its folder
#   TALVO_CHECK_OBJECTS  the objects (their .includes files sit beside them)
#   TALVO_SOURCE_ROOT    the src/ folder whose sub-folders are the layers
#   TALVO_LAYER_NAMES_ARG every layer's folder name
cmake_policy(VERSION 3.25)
string(REPLACE "," ";" check_allowed "${TALVO_CHECK_ALLOWED}")
set(check_parts "")
foreach(entry IN LISTS check_allowed)
  if(entry MATCHES "/")
    list(APPEND check_parts "${entry}")
  endif()
endforeach()
string(REPLACE "," ";" check_objects "${TALVO_CHECK_OBJECTS}")
string(REPLACE "," ";" layer_names "${TALVO_LAYER_NAMES_ARG}")
cmake_path(SET root NORMALIZE "${TALVO_SOURCE_ROOT}")
cmake_path(ABSOLUTE_PATH root NORMALIZE)

set(violations "")
set(unchecked "")
foreach(object IN LISTS check_objects)
  string(REGEX REPLACE "\\.o$" "" base "${object}")
  if(EXISTS "${object}.includes")
    set(list_file "${object}.includes")
  elseif(EXISTS "${base}.includes")
    set(list_file "${base}.includes")
  else()
    list(APPEND unchecked "${object}")
    continue()
  endif()
  file(READ "${list_file}" text)
  # Make's syntax: "object: source header \" with escaped spaces; only the
  # paths that can be ours are looked at.
  string(REGEX REPLACE "\\\\\n" " " text "${text}")
  string(REGEX REPLACE "^[^:]*: *" "" text "${text}")
  string(REGEX MATCHALL "[^ \t\r\n]+" paths "${text}")
  list(POP_FRONT paths source)
  cmake_path(ABSOLUTE_PATH source NORMALIZE)
  cmake_path(IS_PREFIX root "${source}" NORMALIZE ours)
  if(ours)
    file(RELATIVE_PATH source "${root}" "${source}")
  endif()
  set(seen "")
  foreach(p IN LISTS paths)
    if(p MATCHES "^/usr/")
      continue()
    endif()
    # Paths as the compiler wrote them, "../" folded, relative to the build folder.
    cmake_path(ABSOLUTE_PATH p NORMALIZE OUTPUT_VARIABLE real)
    string(FIND "${real}" "${root}/" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    file(RELATIVE_PATH inside "${root}" "${real}")
    string(REGEX REPLACE "/.*$" "" folder "${inside}")
    if(NOT folder IN_LIST layer_names OR folder IN_LIST check_allowed OR inside IN_LIST seen)
      continue()
    endif()
    set(part_allowed OFF)
    foreach(part IN LISTS check_parts)
      if(inside STREQUAL part OR inside MATCHES "^${part}/")
        set(part_allowed ON)
      endif()
    endforeach()
    if(part_allowed)
      continue()
    endif()
    list(APPEND seen "${inside}")
    string(APPEND violations "\n  ${source} includes ${inside}")
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" ", " allowed_text "${check_allowed}")
  message(FATAL_ERROR "layer ${TALVO_CHECK_LAYER} may include only ${allowed_text}:${violations}")
endif()
if(unchecked)
  list(GET unchecked 0 first)
  message(FATAL_ERROR "layer ${TALVO_CHECK_LAYER}: no list of includes beside ${first} (is the compiler launcher "
                      "cmake/keep-includes.sh?); delete the object to have it compiled again")
endif()
