# Add and Stop of local playback through the module, loaded by the host library with its graph
# running; recordings made at test time by the recording maker's library.
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME integration_playback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_test.cpp
    LIBS qdx_host qdx_platform qdx_support qdx_recmaker LABELS threads)
  add_dependencies(integration_playback_test QDXPB_SF)
  target_compile_definitions(integration_playback_test PRIVATE QDXPB_MODULE_PATH="$<TARGET_FILE:QDXPB_SF>")
endif()
