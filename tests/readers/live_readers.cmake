# The live readers: their header parsers as tables, the receive steps over socket pairs and
# loopback sockets, the logins against scripted devices, and RTP from FFmpeg's muxer.
qdx_add_gtest(NAME readers_stream_header_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_header_test.cpp
  LIBS qdx_readers)
qdx_add_gtest(NAME readers_rtp_packet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_packet_test.cpp
  LIBS qdx_readers)
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME readers_http_live_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_live_test.cpp ${CMAKE_CURRENT_LIST_DIR}/socket_pair.cpp
    LIBS qdx_readers_test_fixtures qdx_test_device ${QDX_DEVICE_LOG_ARGS})
endif()
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME readers_tarn_live_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarn_live_test.cpp ${CMAKE_CURRENT_LIST_DIR}/socket_pair.cpp
    LIBS qdx_readers_test_fixtures qdx_test_device ${QDX_DEVICE_LOG_ARGS})
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_LIVE_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
qdx_add_gtest(NAME readers_tarn_live_ffmpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarn_live_ffmpeg_test.cpp ${CMAKE_CURRENT_LIST_DIR}/socket_pair.cpp
  LIBS qdx_readers qdx_test_device PkgConfig::QDX_LIVE_TURBOJPEG ${QDX_DEVICE_LOG_ARGS})
