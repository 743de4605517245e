# The WAV writer and the audio sink that writes what the audio pin delivers, in real time too.
qdx_add_gtest(NAME host_wav_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/wav_sink_test.cpp
  LIBS qdx_host qdx_platform LABELS unit threads)
