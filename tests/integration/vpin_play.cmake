# Recordings made by the recording maker at test time, played through the registered module by
# the example host's play session, checked against FFmpeg's own decode of the recorded frames.
if(TARGET qdx_recmaker AND TARGET qdxpb_play_lib)
  qdx_add_gtest(NAME integration_play_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_test.cpp
    LIBS qdx_integration_support qdxpb_play_lib qdx_recmaker qdx_record qdx_host qdx_platform qdx_support LABELS threads)
  add_dependencies(integration_play_test QDXPB_SF qdxpb)
  target_compile_definitions(integration_play_test PRIVATE QDXPB_MODULE_PATH="$<TARGET_FILE:QDXPB_SF>"
    QDXPB_TOOL_PATH="$<TARGET_FILE:qdxpb>")
endif()
