# The device client: CGI requests, the two command exchanges, logins, configuration, reader
# choice. The exchanges run against scripted devices on loopback (tests/device/fake_device.*).
#
# The cases that run exchanges log into one file for the run (the helpers set QDXPB_LOG_FILE to
# it before anything logs); after the last of them a check reads the whole file for credentials
# and request heads.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QDX_DEVICE_RUN_LOG ${CMAKE_BINARY_DIR}/tests/device_run.log CACHE INTERNAL "")
set(QDX_DEVICE_LOG_ARGS FIXTURES device_run_log CACHE INTERNAL "")
add_test(NAME device_run_log_start COMMAND ${CMAKE_COMMAND} -E rm -f ${QDX_DEVICE_RUN_LOG})
set_tests_properties(device_run_log_start PROPERTIES FIXTURES_SETUP device_run_log LABELS unit)
add_test(NAME device_run_log_has_no_credentials
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_run_log.py ${QDX_DEVICE_RUN_LOG})
set_tests_properties(device_run_log_has_no_credentials PROPERTIES FIXTURES_CLEANUP device_run_log LABELS unit)
add_library(qdx_test_device STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_device.cpp)
target_link_libraries(qdx_test_device PUBLIC qdx_device GTest::gtest Threads::Threads)
target_compile_definitions(qdx_test_device PRIVATE QDX_DEVICE_RUN_LOG="${QDX_DEVICE_RUN_LOG}")
qdx_add_gtest(NAME device_cgi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cgi_url_builder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/reply_parse_test.cpp
  LIBS qdx_device ${QDX_DEVICE_LOG_ARGS})
qdx_add_gtest(NAME device_http_exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_exchange_test.cpp
  LIBS qdx_test_device ${QDX_DEVICE_LOG_ARGS})
qdx_add_gtest(NAME device_login_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_login_test.cpp
  LIBS qdx_test_device ${QDX_DEVICE_LOG_ARGS})
qdx_add_gtest(NAME device_tarn_exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarn_exchange_test.cpp
  LIBS qdx_test_device ${QDX_DEVICE_LOG_ARGS})
qdx_add_gtest(NAME device_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_config_test.cpp
  LIBS qdx_test_device ${QDX_DEVICE_LOG_ARGS})
qdx_add_gtest(NAME device_hask_login_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hask_login_test.cpp
  LIBS qdx_test_device ${QDX_DEVICE_LOG_ARGS})
qdx_add_gtest(NAME device_reader_choice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_choice_test.cpp
  LIBS qdx_device ${QDX_DEVICE_LOG_ARGS})
qdx_add_gtest(NAME device_reference_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reference_server_test.cpp
  LIBS qdx_test_device ${QDX_DEVICE_LOG_ARGS})
