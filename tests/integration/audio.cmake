# Sound end to end: recordings made at test time with each audio codec, played by the module
# through host/ into a WAV sink, checked against FFmpeg's and spandsp's decoders.
if(TARGET qdx_recmaker)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QDX_SOUND_REF REQUIRED IMPORTED_TARGET spandsp libavcodec libavutil)
  qdx_add_gtest(NAME integration_audio_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_play_test.cpp ${CMAKE_SOURCE_DIR}/tests/codec/audio_ffmpeg_ref.cpp
    LIBS qdx_integration_support qdx_host qdx_platform qdx_support qdx_recmaker PkgConfig::QDX_SOUND_REF LABELS threads)
  add_dependencies(integration_audio_test QDXPB_SF)
  target_compile_definitions(integration_audio_test PRIVATE QDXPB_MODULE_PATH="$<TARGET_FILE:QDXPB_SF>")
endif()
