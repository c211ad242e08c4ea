# In-process loopback HTTP/1.1 server for tests of the web-service clients.
add_library(talvo_fake_http STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_http.cpp)
target_include_directories(talvo_fake_http PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(talvo_fake_http PUBLIC talvo_warnings Threads::Threads)
