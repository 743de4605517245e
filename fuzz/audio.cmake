# Audio frames from recorded files and devices through the decoders, into exact-size buffers.
add_executable(fuzz_audio_frames ${CMAKE_CURRENT_LIST_DIR}/audio_frames_fuzz.cpp)
target_link_libraries(fuzz_audio_frames PRIVATE qdx_codec)
target_link_options(fuzz_audio_frames PRIVATE -fsanitize=fuzzer)
