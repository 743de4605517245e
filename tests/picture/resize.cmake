# Resize, its kernels and buffers, and the super-sampling shrink.
qdx_add_gtest(NAME test_resize_buffers SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_buffers_test.cpp
              LIBS qdx_picture)
qdx_add_gtest(NAME test_resize_kernels SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_kernels_test.cpp
              LIBS qdx_picture)
qdx_add_gtest(NAME test_resize_driver SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_driver_test.cpp
              LIBS qdx_picture)
qdx_add_gtest(NAME test_resize_control SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_control_test.cpp
              LIBS qdx_picture)
qdx_add_gtest(NAME test_resize_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_threads_test.cpp
              LIBS qdx_picture LABELS threads)

# Area averaging is checked against OpenCV's INTER_AREA (scripts/packages.d/resize.txt).
find_path(QDX_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(QDX_OPENCV_CORE opencv_core)
find_library(QDX_OPENCV_IMGPROC opencv_imgproc)
qdx_add_gtest(NAME test_super_sample SOURCES ${CMAKE_CURRENT_LIST_DIR}/super_sample_test.cpp
              LIBS qdx_picture)
if(QDX_OPENCV_INCLUDE AND QDX_OPENCV_CORE AND QDX_OPENCV_IMGPROC)
  qdx_add_gtest(NAME test_super_sample_opencv
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/super_sample_opencv_test.cpp
                LIBS qdx_picture ${QDX_OPENCV_IMGPROC} ${QDX_OPENCV_CORE})
  target_include_directories(test_super_sample_opencv SYSTEM PRIVATE ${QDX_OPENCV_INCLUDE})
else()
  message(WARNING "OpenCV imgproc not found: the INTER_AREA comparison is not built")
endif()
qdx_add_gtest(NAME test_resize_hash SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_hash_test.cpp
              LIBS qdx_picture)
