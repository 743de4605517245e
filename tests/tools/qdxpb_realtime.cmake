if(TARGET qdxpb AND TARGET qdxrec)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # qdxpb play --realtime --audio: a 5 s recording with each sound codec plays in 5 s, at a small
  # share of one core.
  add_test(NAME tools_qdxpb_play_realtime
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxpb_realtime_test.py $<TARGET_FILE:qdxpb>
            $<TARGET_FILE:qdxrec> $<TARGET_FILE:QDXPB_SF> ${CMAKE_CURRENT_BINARY_DIR}/qdxpb_realtime_work)
  set_tests_properties(tools_qdxpb_play_realtime PROPERTIES LABELS unit TIMEOUT 300)
endif()
