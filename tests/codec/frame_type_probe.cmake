# The frame-type probes, with recordings of the recording maker checked against ffprobe.
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME codec_frame_type_probe_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_type_probe_test.cpp
    LIBS qdx_codec qdx_recmaker)
endif()
