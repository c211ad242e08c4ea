# Fails when one of TALVO_CHECK_FILES includes a header of a layer that
# TALVO_CHECK_LAYER may not use. Included by cmake/layers.cmake when CMake
# configures, and run with -P before a target builds (lists are then given
# comma-separated).
cmake_policy(VERSION 3.25)
string(REPLACE "," ";" check_allowed "${TALVO_CHECK_ALLOWED}")
string(REPLACE "," ";" check_files "${TALVO_CHECK_FILES}")
string(REPLACE "," ";" layer_names "${TALVO_LAYER_NAMES_ARG}")

set(violations "")
foreach(file IN LISTS check_files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_]+)/.*$" "\\1" folder "${line}")
    if(NOT folder IN_LIST layer_names OR folder IN_LIST check_allowed)
      continue()
    endif()
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]*\").*$" "\\1" header "${line}")
    string(APPEND violations "\n  ${file} includes ${header}")
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" ", " allowed_text "${check_allowed}")
  message(FATAL_ERROR "layer ${TALVO_CHECK_LAYER} may include only ${allowed_text}:${violations}")
endif()
