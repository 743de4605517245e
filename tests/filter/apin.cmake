# The audio output pin through its fill entry: hand-filled ring slots, samples of our own
# allocators and sinks whose answers to format changes are set per case.
qdx_add_gtest(NAME filter_apin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apin_fill_test.cpp ${CMAKE_CURRENT_LIST_DIR}/apin_drift_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/apin_ring_fixture.cpp
  LIBS qdx_filter qdx_host LABELS threads)
