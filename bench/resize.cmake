# bench_resize: every resize method against OpenCV's cv::resize with the matching interpolation.
find_package(benchmark REQUIRED)
find_path(QDX_BENCH_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(QDX_BENCH_OPENCV_CORE opencv_core)
find_library(QDX_BENCH_OPENCV_IMGPROC opencv_imgproc)
if(QDX_BENCH_OPENCV_INCLUDE AND QDX_BENCH_OPENCV_CORE AND QDX_BENCH_OPENCV_IMGPROC)
  add_executable(bench_resize ${CMAKE_CURRENT_LIST_DIR}/resize_bench.cpp)
  target_include_directories(bench_resize SYSTEM PRIVATE ${QDX_BENCH_OPENCV_INCLUDE})
  target_link_libraries(bench_resize PRIVATE qdx_picture ${QDX_BENCH_OPENCV_IMGPROC}
                        ${QDX_BENCH_OPENCV_CORE} benchmark::benchmark)
else()
  message(WARNING "OpenCV imgproc not found: bench_resize is not built")
endif()
