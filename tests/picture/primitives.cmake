# Colour conversion, deblocking and mirror; the outside references are libswscale, libyuv and
# libjpeg-turbo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_PIC_REFS REQUIRED IMPORTED_TARGET libswscale libavutil libturbojpeg)
qdx_add_gtest(NAME picture_primitives_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/colour_convert_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/deblock_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mirror_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/primitive_status_test.cpp
  LIBS qdx_picture PkgConfig::QDX_PIC_REFS yuv)
