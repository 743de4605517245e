qdx_add_gtest(NAME support_stopwatch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/stopwatch_test.cpp LIBS qdx_support)
