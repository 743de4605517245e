# Navigation and read-ahead of local playback over in-memory files.
qdx_add_gtest(NAME record_playback_nav_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_nav_test.cpp
  LIBS qdx_record_fakes qdx_record)
