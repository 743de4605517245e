# The video pin: its fill on hand-filled slots, and its decoding on streams the ffmpeg command
# encoded, checked against FFmpeg's own decode.
qdx_add_gtest(NAME filter_vpin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpin_fill_test.cpp
  LIBS qdx_filter qdx_host LABELS threads)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_VPIN_JPEG_REFS REQUIRED IMPORTED_TARGET libturbojpeg)
qdx_add_gtest(NAME filter_vpin_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpin_decode_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/platform/vdec_fixture.cpp
  LIBS qdx_filter qdx_host PkgConfig::QDX_VPIN_JPEG_REFS)
