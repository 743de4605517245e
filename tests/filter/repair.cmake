# The repair job: its run on the calling thread over files built byte by byte, its thread and the
# control operations, and recordings of the recording maker damaged, repaired, checked by the
# independent checker and played.
qdx_add_gtest(NAME filter_repair_edge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_edge_test.cpp
  LIBS qdx_filter)
qdx_add_gtest(NAME filter_repair_job_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_job_test.cpp
  LIBS qdx_filter LABELS threads)
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME filter_repair_recording_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_recording_test.cpp
    LIBS qdx_filter qdx_recmaker)
endif()
