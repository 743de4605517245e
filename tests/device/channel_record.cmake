qdx_add_gtest(NAME device_channel_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_record_test.cpp
  LIBS qdx_device)
qdx_add_gtest(NAME device_record_frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_frame_fill_test.cpp
  LIBS qdx_device)
