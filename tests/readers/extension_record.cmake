qdx_add_gtest(NAME readers_extension_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/extension_record_test.cpp
  LIBS qdx_readers)
