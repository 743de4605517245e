# The repair run on the calling thread over files built byte by byte, and recordings of the
# recording maker damaged, repaired, checked by the independent checker and played.
qdx_add_gtest(NAME record_repair_edge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_edge_test.cpp
  LIBS qdx_record)
if(TARGET qdx_recmaker)
  # The repaired recordings are played through the filter, as a host would play them.
  qdx_add_gtest(NAME record_repair_recording_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_recording_test.cpp
    LIBS qdx_filter qdx_recmaker)
endif()
