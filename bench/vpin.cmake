# Pictures per second of whole playbacks through the module, one channel and sixteen at once,
# against the ffmpeg command decoding the same streams on one thread per stream.
if(TARGET qdx_recmaker AND TARGET qdxpb_play_lib)
  find_package(benchmark REQUIRED)
  add_executable(bench_vpin ${CMAKE_CURRENT_LIST_DIR}/vpin_bench.cpp)
  target_link_libraries(bench_vpin PRIVATE qdxpb_play_lib qdx_recmaker qdx_host qdx_platform qdx_support
    benchmark::benchmark)
  add_dependencies(bench_vpin QDXPB_SF)
  target_compile_definitions(bench_vpin PRIVATE QDXPB_MODULE_PATH="$<TARGET_FILE:QDXPB_SF>")
endif()
