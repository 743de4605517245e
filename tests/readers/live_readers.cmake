# The live readers: their header parsers as tables, the receive steps over socket pairs and
# loopback sockets, the logins against scripted devices, and RTP from FFmpeg's muxer.
qdx_add_gtest(NAME readers_stream_header_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_header_test.cpp
  LIBS qdx_readers)
qdx_add_gtest(NAME readers_rtp_packet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_packet_test.cpp
  LIBS qdx_readers)
