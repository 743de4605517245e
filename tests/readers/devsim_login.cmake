# The device client against the device simulator (started on a free port by qdx_test_devsim).
if(TARGET qdxdevsim OR EXISTS ${CMAKE_SOURCE_DIR}/tools/qdxdevsim/CMakeLists.txt)
  qdx_add_gtest(NAME readers_devsim_login_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/devsim_login_test.cpp
    LIBS qdx_readers qdx_test_device qdx_test_devsim ${QDX_DEVICE_LOG_ARGS})
endif()
