# The colour conversion against libyuv and libswscale, the JPEG path against libjpeg-turbo.
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QDX_BENCH_PEERS REQUIRED IMPORTED_TARGET libswscale libavutil libturbojpeg)
add_executable(bench_picture ${CMAKE_CURRENT_LIST_DIR}/picture_bench.cpp)
target_link_libraries(bench_picture PRIVATE qdx_codec qdx_picture QDX_JPEG PkgConfig::QDX_BENCH_PEERS yuv
                      benchmark::benchmark)
