if(TARGET qdxpb_play_lib)
  # The example host's play script: items parsed and refused, the control call of each step.
  qdx_add_gtest(NAME tools_qdxpb_script_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/qdxpb_script_test.cpp
    LIBS qdxpb_play_lib)
endif()
