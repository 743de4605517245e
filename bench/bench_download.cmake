# A whole download through the module against the floor of reading the same stream bytes and
# writing them to a file, and the peak memory of qdxpb download (the device simulator serves the
# recording; qdx_test_devsim starts it).
if(TARGET qdx_recmaker AND TARGET qdxpb_play_lib AND TARGET qdxdevsim AND TARGET qdxpb)
  find_package(benchmark REQUIRED)
  add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/bench_download.cpp)
  target_link_libraries(bench_download PRIVATE qdxpb_play_lib qdx_recmaker qdx_test_devsim qdx_host qdx_platform
    qdx_support benchmark::benchmark)
  add_dependencies(bench_download QDXPB_SF qdxpb)
  target_compile_definitions(bench_download PRIVATE QDXPB_MODULE_PATH="$<TARGET_FILE:QDXPB_SF>"
    QDXPB_TOOL_PATH="$<TARGET_FILE:qdxpb>")
endif()
