if(TARGET qdxpb AND TARGET qdxrec)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # qdxpb repair: a damaged recording mended through the registered module and checked by the
  # independent checker, and the exit codes of the job's errors.
  add_test(NAME tools_qdxpb_repair
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxpb_repair_test.py $<TARGET_FILE:qdxpb>
            $<TARGET_FILE:qdxrec> $<TARGET_FILE:QDXPB_SF> ${CMAKE_SOURCE_DIR}/tests/record/qdx_check.py
            ${CMAKE_CURRENT_BINARY_DIR}/qdxpb_repair_work)
  set_tests_properties(tools_qdxpb_repair PROPERTIES LABELS unit TIMEOUT 300)
endif()
