# The fake dish and router: a library for in-process use from tests and the
# program build/tests/fakes/fake_device.
set(fake_gen ${CMAKE_CURRENT_BINARY_DIR}/fake_device_gen)
add_custom_command(
  OUTPUT ${fake_gen}/fake_reflection.pb.cc ${fake_gen}/fake_reflection.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fake_gen}
  COMMAND ${TALVO_PROTOC} --cpp_out=${fake_gen} -I ${CMAKE_CURRENT_LIST_DIR} fake_reflection.proto
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fake_reflection.proto
  COMMENT "Generating the fake reflection messages"
  VERBATIM)
add_library(talvo_fake_device STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_device.cpp ${fake_gen}/fake_reflection.pb.cc)
target_include_directories(talvo_fake_device PUBLIC ${CMAKE_SOURCE_DIR}/tests ${fake_gen})
target_compile_definitions(talvo_fake_device PRIVATE
  TALVO_FAKE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/device")
target_link_libraries(talvo_fake_device PUBLIC talvo_core)

add_executable(fake_device ${CMAKE_CURRENT_LIST_DIR}/fake_device_main.cpp)
target_link_libraries(fake_device PRIVATE talvo_fake_device)
set_target_properties(fake_device PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)
