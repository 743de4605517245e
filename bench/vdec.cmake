# The MPEG-4 and H.264 decoder libraries against plain libavcodec and libswscale on the same frames.
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_VDEC_BENCH_REF REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
add_executable(bench_vdec ${CMAKE_CURRENT_LIST_DIR}/vdec_bench.cpp)
target_link_libraries(bench_vdec PRIVATE QDX_MPEG4 QDX_H264 PkgConfig::QDX_VDEC_BENCH_REF benchmark::benchmark)
