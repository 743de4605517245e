# Pictures per second of a whole playback through the module (recording read, ring, video pin,
# H.264 decoder, sink) against the ffmpeg command decoding the same stream on one thread.
if(TARGET qdx_recmaker AND TARGET qdxpb_play_lib)
  add_executable(bench_vpin ${CMAKE_CURRENT_LIST_DIR}/vpin_bench.cpp)
  target_link_libraries(bench_vpin PRIVATE qdxpb_play_lib qdx_recmaker qdx_host qdx_platform qdx_support)
  add_dependencies(bench_vpin QDXPB_SF)
  target_compile_definitions(bench_vpin PRIVATE QDXPB_MODULE_PATH="$<TARGET_FILE:QDXPB_SF>")
endif()
