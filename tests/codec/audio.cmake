# The audio decoders, checked against independent references: FFmpeg's decoders (libavcodec)
# for the ADPCM and mu-law codecs and spandsp's G.726 codec.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_AUDIO_REF REQUIRED IMPORTED_TARGET spandsp libavcodec libavutil)
qdx_add_gtest(NAME codec_audio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_adpcm_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio_g711_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio_g726_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audio_ffmpeg_ref.cpp
  LIBS qdx_codec PkgConfig::QDX_AUDIO_REF)
