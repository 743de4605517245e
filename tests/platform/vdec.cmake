# The MPEG-4 and H.264 decoder libraries, checked against the ffmpeg command's own encode and decode.
qdx_add_gtest(NAME platform_vdec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdec_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vdec_decode_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vdec_probe_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vdec_behaviour_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vdec_recovery_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vdec_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vdec_sps_test.cpp
  LIBS QDX_MPEG4 QDX_H264)
qdx_add_gtest(NAME platform_vdec_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdec_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/vdec_threads_test.cpp
  LIBS QDX_MPEG4 QDX_H264
  LABELS threads)
