# Audio decoders against their references on the same frames: FFmpeg (ADPCM, mu-law), spandsp (G.726).
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_AUDIO_BENCH_REF REQUIRED IMPORTED_TARGET spandsp libavcodec libavutil)
add_executable(bench_audio ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp)
target_link_libraries(bench_audio PRIVATE qdx_codec PkgConfig::QDX_AUDIO_BENCH_REF benchmark::benchmark)
