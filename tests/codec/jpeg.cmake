# The sibling JPEG library and the JPEG picture path, on JPEGs made by libjpeg-turbo at test time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_JPEG_REFS REQUIRED IMPORTED_TARGET libturbojpeg)
qdx_add_gtest(NAME codec_jpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_library_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/jpeg_decoder_test.cpp
  LIBS qdx_codec QDX_JPEG PkgConfig::QDX_JPEG_REFS)
