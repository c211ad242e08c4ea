# The back end's layers. Every folder of src/ is one static library
# (talvo_<folder>) that declares the folders below it; a source may include
# only headers of its own folder and of the folders it declares, directly or
# through them. The check reads the files the compiler really opened for
# each object and runs before each library, program or test binary links, so
# an include across the layers fails the build instead of growing a cycle.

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

# talvo_layer(<folder> [DEPENDS <folder>...] [SOURCES <file>...])
function(talvo_layer folder)
  cmake_parse_arguments(L "" "" "DEPENDS;SOURCES" ${ARGN})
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
  # A folder's sources compile as one of up to eight files: each alone
  # parsed the RPC, JSON and toolkit headers again, most of the build's time
  # (a clean build on two cores went from 8 to under 5 minutes). Names a file
  # keeps to itself are unique within its folder, as in the tests.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC talvo_warnings nlohmann_json::nlohmann_json Threads::Threads)
  foreach(dep IN LISTS L_DEPENDS)
    target_link_libraries(${target} PUBLIC talvo_${dep})
  endforeach()

  talvo_check_layer_includes(${target} ${folder})
endfunction()

# Checks the objects of `target` against the folders layer `folder` may
# include, as a step before `target` links.
function(talvo_check_layer_includes target folder)
  get_property(allowed GLOBAL PROPERTY TALVO_LAYER_${folder}_ALLOWED)
  talvo_check_includes(${target} ${folder} OBJECTS_OF ${target} ALLOWED ${allowed})
endfunction()

# A part of a folder held below the folder's own layer: the objects of the
# object library `objects_of` (compiled into `target`) may include only the
# folders and the parts of folders in ALLOWED, checked before `target` links.
#   talvo_check_part_includes(talvo_host host/serve talvo_host_serve ALLOWED common host/serve host/bridge.hpp)
function(talvo_check_part_includes target part objects_of)
  cmake_parse_arguments(P "" "" "ALLOWED" ${ARGN})
  talvo_check_includes(${target} ${part} OBJECTS_OF ${objects_of} ALLOWED ${P_ALLOWED})
endfunction()

function(talvo_check_includes target layer)
  cmake_parse_arguments(C "" "OBJECTS_OF" "ALLOWED" ${ARGN})
  string(REPLACE ";" "," allowed_arg "${C_ALLOWED}")
  add_custom_command(
    TARGET ${target} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DTALVO_CHECK_LAYER=${layer} -DTALVO_CHECK_ALLOWED=${allowed_arg}
            "-DTALVO_CHECK_OBJECTS=$<JOIN:$<TARGET_OBJECTS:${C_OBJECTS_OF}>,$<COMMA>>"
            -DTALVO_SOURCE_ROOT=${PROJECT_SOURCE_DIR}/src -DTALVO_LAYER_NAMES_ARG=${TALVO_LAYER_NAMES_ARG}
            -P ${TALVO_LAYER_CHECK_SCRIPT}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Checking the includes of ${C_OBJECTS_OF} against the layers of ${layer}"
    VERBATIM)
endfunction()
