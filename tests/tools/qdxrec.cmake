if(TARGET qdxrec)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # In-process: every pairing read back frame for frame through the system's readers.
  qdx_add_gtest(NAME tools_qdxrec_readback_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qdxrec_readback_test.cpp
    LIBS qdx_recmaker qdx_filter qdx_readers PkgConfig::QDXREC_TJ)
  # End to end: the tool, the independent checker, FFmpeg and ffprobe.
  add_test(NAME tools_qdxrec_end_to_end
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxrec_test.py $<TARGET_FILE:qdxrec>
            ${CMAKE_SOURCE_DIR}/tests/record/qdx_check.py ${CMAKE_CURRENT_BINARY_DIR}/qdxrec_work)
  set_tests_properties(tools_qdxrec_end_to_end PROPERTIES LABELS unit TIMEOUT 600)
endif()
