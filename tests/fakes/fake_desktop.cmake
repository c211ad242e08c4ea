# The desktop's side of the session bus for the window tests: a panel's
# tray watcher and the settings portal (build/tests/fakes/fake_desktop).
if(TARGET talvo_host_sni)
  add_executable(fake_desktop ${CMAKE_CURRENT_LIST_DIR}/fake_desktop_main.cpp)
  # GIO comes with the tray item's library, which links it.
  target_link_libraries(fake_desktop PRIVATE talvo_host_sni)
  set_target_properties(fake_desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)
endif()
