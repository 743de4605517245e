# The probes of the download streams, checked against libjpeg-turbo and the encoders' frames.
if(TARGET qdxrec_lib)
  add_library(qdx_readers_test_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/stream_fixtures.cpp)
  target_link_libraries(qdx_readers_test_fixtures PUBLIC qdx_readers qdxrec_lib)
  qdx_add_gtest(NAME readers_stream_probes_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_probes_test.cpp
    LIBS qdx_readers_test_fixtures)
endif()
if(TARGET qdxrec_lib)
  qdx_add_gtest(NAME readers_h264_probe_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_probe_test.cpp
    LIBS qdx_readers_test_fixtures)
endif()
if(TARGET qdxrec_lib)
  qdx_add_gtest(NAME readers_h264_rtp_payload_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_rtp_payload_test.cpp
    LIBS qdx_readers_test_fixtures)
endif()
