qdx_add_gtest(NAME codec_stream_probe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_probe_test.cpp
  LIBS qdx_codec)
