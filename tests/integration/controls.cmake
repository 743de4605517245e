# The play controls end to end: scripts of controls run by the example host's play session on
# recordings made at test time, checked by the sequence of delivered frames and fillers.
if(TARGET qdx_integration_support AND TARGET qdxpb_play_lib)
  qdx_add_gtest(NAME integration_controls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_play_test.cpp
    LIBS qdx_integration_support qdxpb_play_lib qdx_recmaker qdx_record qdx_host qdx_platform qdx_support
    LABELS threads)
  add_dependencies(integration_controls_test QDXPB_SF)
endif()
