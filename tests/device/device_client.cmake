# The device client: CGI requests, the two command exchanges, logins, configuration, reader
# choice. The exchanges run against scripted devices on loopback (tests/device/fake_device.*).
add_library(qdx_test_device STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_device.cpp)
target_link_libraries(qdx_test_device PUBLIC qdx_device GTest::gtest Threads::Threads)
qdx_add_gtest(NAME device_cgi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cgi_url_builder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/reply_parse_test.cpp
  LIBS qdx_device)
qdx_add_gtest(NAME device_http_exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_exchange_test.cpp
  LIBS qdx_test_device)
qdx_add_gtest(NAME device_login_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_login_test.cpp
  LIBS qdx_test_device)
qdx_add_gtest(NAME device_tarn_exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarn_exchange_test.cpp
  LIBS qdx_test_device)
qdx_add_gtest(NAME device_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_config_test.cpp
  LIBS qdx_test_device)
qdx_add_gtest(NAME device_hask_login_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hask_login_test.cpp
  LIBS qdx_test_device)
qdx_add_gtest(NAME device_reader_choice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_choice_test.cpp
  LIBS qdx_device)
