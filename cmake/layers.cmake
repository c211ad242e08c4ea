# The back end's layers. Every folder of src/ is one static library
# (talvo_<folder>) that declares the folders below it; a source may include
# only headers of its own folder and of the folders it declares, directly or
# through them. The check runs when CMake configures and again before each
# library or test binary builds, so an include across the layers fails the
# build instead of growing a cycle.

set(TALVO_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)

# Every folder of src/ names a layer; an include "<folder>/..." is checked.
file(GLOB layer_dirs LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*)
set(TALVO_LAYER_NAMES)
foreach(d IN LISTS layer_dirs)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${d})
    list(APPEND TALVO_LAYER_NAMES ${d})
  endif()
endforeach()
string(REPLACE ";" "," TALVO_LAYER_NAMES_ARG "${TALVO_LAYER_NAMES}")

# talvo_layer(<folder> [DEPENDS <folder>...] [SOURCES <file>...]
#             [ALSO_CHECK <file>...])  files built elsewhere but held to this layer
function(talvo_layer folder)
  cmake_parse_arguments(L "" "" "DEPENDS;SOURCES;ALSO_CHECK" ${ARGN})
  set(allowed ${folder})
  foreach(dep IN LISTS L_DEPENDS)
    get_property(known GLOBAL PROPERTY TALVO_LAYER_${dep}_ALLOWED SET)
    if(NOT known)
      message(FATAL_ERROR "layer ${folder} depends on ${dep}, which is not declared (yet): declare the lower layers first")
    endif()
    get_property(dep_allowed GLOBAL PROPERTY TALVO_LAYER_${dep}_ALLOWED)
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY TALVO_LAYER_${folder}_ALLOWED ${allowed})
  set_property(GLOBAL APPEND PROPERTY TALVO_LAYERS ${folder})

  set(target talvo_${folder})
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC talvo_warnings nlohmann_json::nlohmann_json Threads::Threads)
  foreach(dep IN LISTS L_DEPENDS)
    target_link_libraries(${target} PUBLIC talvo_${dep})
  endforeach()

  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  talvo_check_layer_includes(${target} ${folder} FILES ${L_SOURCES} ${L_ALSO_CHECK} ${headers})
endfunction()

# Checks the files of `target` against the folders layer `folder` may
# include: once now, and as a step before `target` builds.
function(talvo_check_layer_includes target folder)
  cmake_parse_arguments(C "" "" "FILES" ${ARGN})
  get_property(allowed GLOBAL PROPERTY TALVO_LAYER_${folder}_ALLOWED)
  set(files)
  foreach(f IN LISTS C_FILES)
    get_filename_component(f ${f} ABSOLUTE)
    if(f MATCHES "\\.(c|cc|cpp|h|hpp)$" AND f MATCHES "^${PROJECT_SOURCE_DIR}/" AND EXISTS ${f})
      list(APPEND files ${f})
    endif()
  endforeach()
  if(NOT files)
    return()
  endif()
  string(REPLACE ";" "," allowed_arg "${allowed}")
  string(REPLACE ";" "," files_arg "${files}")
  set(TALVO_CHECK_LAYER ${folder})
  set(TALVO_CHECK_ALLOWED ${allowed_arg})
  set(TALVO_CHECK_FILES ${files_arg})
  include(${TALVO_LAYER_CHECK_SCRIPT})

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layers.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DTALVO_CHECK_LAYER=${folder} -DTALVO_CHECK_ALLOWED=${allowed_arg}
            -DTALVO_CHECK_FILES=${files_arg} -DTALVO_LAYER_NAMES_ARG=${TALVO_LAYER_NAMES_ARG}
            -P ${TALVO_LAYER_CHECK_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${TALVO_LAYER_CHECK_SCRIPT}
    COMMENT "Checking the includes of ${target} against its layers"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layers)
endfunction()
