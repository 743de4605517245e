if(TARGET qdxpb AND TARGET qdxrec)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # qdxpb play --at/--trace: a script of controls from the command line, and bad items refused.
  add_test(NAME tools_qdxpb_play_controls
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxpb_controls_test.py $<TARGET_FILE:qdxpb>
            $<TARGET_FILE:qdxrec> $<TARGET_FILE:QDXPB_SF> ${CMAKE_CURRENT_BINARY_DIR}/qdxpb_controls_work)
  set_tests_properties(tools_qdxpb_play_controls PROPERTIES LABELS unit TIMEOUT 300)
endif()
