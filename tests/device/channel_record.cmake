qdx_add_gtest(NAME device_channel_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_record_test.cpp
  LIBS qdx_device)
