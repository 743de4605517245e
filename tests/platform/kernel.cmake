# Kernel objects, threads, clocks and the test hooks of the platform layer.
qdx_add_gtest(NAME platform_kernel_sync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_sync_test.cpp LIBS qdx_platform)
qdx_add_gtest(NAME platform_kernel_clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_clock_test.cpp LIBS qdx_platform)
qdx_add_gtest(NAME platform_kernel_wait_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_wait_test.cpp LIBS qdx_platform LABELS threads)
qdx_add_gtest(NAME platform_kernel_thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_thread_test.cpp LIBS qdx_platform LABELS threads)
