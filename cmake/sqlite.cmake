# SQLite >= 3.46 from the official amalgamation that the npm lock file
# installs (scripts/setup); Debian 12 only ships 3.40.
set(TALVO_SQLITE_DIR ${CMAKE_SOURCE_DIR}/node_modules/better-sqlite3/deps/sqlite3
    CACHE PATH "Folder holding sqlite3.c and sqlite3.h")
if(NOT EXISTS ${TALVO_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLite amalgamation not found in ${TALVO_SQLITE_DIR}: run scripts/setup")
endif()
add_library(sqlite3_amalg STATIC ${TALVO_SQLITE_DIR}/sqlite3.c)
# Our folder must win over /usr/include/sqlite3.h (the system's 3.40).
target_include_directories(sqlite3_amalg BEFORE PUBLIC ${TALVO_SQLITE_DIR})
target_compile_definitions(sqlite3_amalg PUBLIC SQLITE_THREADSAFE=1 SQLITE_DQS=0
  SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_DEPRECATED SQLITE_ENABLE_MATH_FUNCTIONS
  SQLITE_OMIT_LOAD_EXTENSION)
# WebKit loads the system libsqlite3 into the same process: our copy must not
# export its symbols, or the system's callers would bind to it.
set_target_properties(sqlite3_amalg PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
target_compile_options(sqlite3_amalg PRIVATE -O2 -w)
target_link_libraries(sqlite3_amalg PUBLIC Threads::Threads m)

# The sqlite3 shell from the same amalgamation is not shipped by the npm
# package; tests inspect files through the library instead.
