# The filter object, its pins' construction and fill fallbacks, and the worker's commands,
# tested directly on the filter library (the module itself is tested in tests/integration).
qdx_add_gtest(NAME filter_object_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_object_test.cpp
  LIBS qdx_filter qdx_host LABELS threads)
qdx_add_gtest(NAME filter_pins_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_pins_test.cpp
  LIBS qdx_filter LABELS threads)
qdx_add_gtest(NAME filter_worker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_worker_test.cpp
  LIBS qdx_filter LABELS threads)
