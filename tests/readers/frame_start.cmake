qdx_add_gtest(NAME readers_frame_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_start_test.cpp
  LIBS qdx_readers)
