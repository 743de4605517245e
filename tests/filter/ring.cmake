# The frame ring and its handshake on their own (one case runs the three sides on threads).
qdx_add_gtest(NAME filter_ring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_ring_test.cpp
  LIBS qdx_filter
  LABELS threads)
