# qdxpb kinds: the device tables in both output forms.
if(TARGET qdxpb)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME tools_qdxpb_kinds COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxpb_kinds_test.py
           $<TARGET_FILE:qdxpb>)
  set_tests_properties(tools_qdxpb_kinds PROPERTIES LABELS unit TIMEOUT 120)
endif()
