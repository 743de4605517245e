# The repair job: its thread and the control operations (the run itself is tested with the
# recorded files, in tests/record).
qdx_add_gtest(NAME filter_repair_job_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_job_test.cpp
  LIBS qdx_filter LABELS threads)
