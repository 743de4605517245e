# The video pin: its fill on hand-filled slots, and its decoding on streams the ffmpeg command
# encoded, checked against FFmpeg's own decode.
qdx_add_gtest(NAME filter_vpin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpin_fill_test.cpp
  LIBS qdx_filter qdx_host LABELS threads)
