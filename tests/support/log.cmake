qdx_add_gtest(NAME support_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS qdx_support)
qdx_add_gtest(NAME support_log_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_threads_test.cpp
  LIBS qdx_support LABELS threads)
