# RTP/JPEG header rebuilding, decoded by libjpeg-turbo against the pictures it encoded.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_TEST_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
qdx_add_gtest(NAME readers_rtp_jpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_jpeg_test.cpp
  LIBS qdx_readers PkgConfig::QDX_TEST_LIBJPEG)
