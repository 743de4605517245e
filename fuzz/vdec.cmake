# Coded frames into the MPEG-4 and H.264 decoder libraries: one target per codec, one source.
foreach(codec mpeg4 h264)
  add_executable(fuzz_${codec}_frames ${CMAKE_CURRENT_LIST_DIR}/vdec_frames_fuzz.cpp)
  string(TOUPPER ${codec} upper)
  target_compile_definitions(fuzz_${codec}_frames PRIVATE QDX_FUZZ_${upper})
  target_link_libraries(fuzz_${codec}_frames PRIVATE QDX_${upper})
  target_link_options(fuzz_${codec}_frames PRIVATE -fsanitize=fuzzer)
endforeach()
