add_library(qdx_record_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_files.cpp)
target_link_libraries(qdx_record_fakes PUBLIC qdx_record)
qdx_add_gtest(NAME record_format_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/packet_header_test.cpp
  LIBS qdx_record)
qdx_add_gtest(NAME record_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_writer_test.cpp
  LIBS qdx_record_fakes qdx_record)
qdx_add_gtest(NAME record_reading_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_reading_test.cpp
  LIBS qdx_record_fakes qdx_record)
qdx_add_gtest(NAME record_platform_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_platform_files_test.cpp
  LIBS qdx_record)
