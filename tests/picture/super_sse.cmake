# The SSE, SSE2 and SSE3 builds of the super-sampling shrink against the generic build, a scalar
# model of each build, and their statuses, column sums, zero-fill and bounds.
qdx_add_gtest(NAME test_super_sse
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/super_sse_test.cpp ${CMAKE_CURRENT_LIST_DIR}/super_sse_rows_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/super_sse_bounds_test.cpp
              LIBS qdx_picture)
