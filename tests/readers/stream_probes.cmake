# The probes of the download streams, checked against libjpeg-turbo and the encoders' frames.
if(TARGET qdxrec_lib)
  add_library(qdx_readers_test_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/stream_fixtures.cpp)
  target_link_libraries(qdx_readers_test_fixtures PUBLIC qdx_readers qdxrec_lib)
  foreach(name stream_probes h264_probe h264_rtp_payload)
    qdx_add_gtest(NAME readers_${name}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp
      LIBS qdx_readers_test_fixtures)
  endforeach()
endif()
