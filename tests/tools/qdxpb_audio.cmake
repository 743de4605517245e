if(TARGET qdxpb AND TARGET qdxrec)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # qdxpb play --audio: recordings with each sound codec played through the registered module,
  # the WAV read back with Python's own wave reader, holding every sound frame of the play range.
  add_test(NAME tools_qdxpb_play_audio
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxpb_audio_test.py $<TARGET_FILE:qdxpb>
            $<TARGET_FILE:qdxrec> $<TARGET_FILE:QDXPB_SF> ${CMAKE_CURRENT_BINARY_DIR}/qdxpb_audio_work)
  set_tests_properties(tools_qdxpb_play_audio PROPERTIES LABELS unit TIMEOUT 300)
endif()
