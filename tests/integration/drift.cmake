# Sound recorded ahead of and behind its pictures, played by the module through host/ against
# the clock: the video pin's intervals follow the audio pin's drift correction.
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME integration_drift_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drift_play_test.cpp
    LIBS qdx_integration_support qdx_host qdx_platform qdx_support qdx_recmaker LABELS threads)
  add_dependencies(integration_drift_test QDXPB_SF)
  target_compile_definitions(integration_drift_test PRIVATE QDXPB_MODULE_PATH="$<TARGET_FILE:QDXPB_SF>")
endif()
