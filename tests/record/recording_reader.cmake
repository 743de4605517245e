# The recording reader: navigation and read-ahead of local playback over in-memory files.
qdx_add_gtest(NAME record_recording_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_reader_test.cpp
  LIBS qdx_record_fakes qdx_record)
