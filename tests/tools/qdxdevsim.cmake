if(TARGET qdxdevsim AND TARGET qdxrec)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Each kind's stream decoded by the test's own parsers and compared with the recording's
  # frames in range; the device forms against FFmpeg; the fault knobs on the wire.
  add_test(NAME tools_qdxdevsim_stream
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxdevsim_stream_test.py $<TARGET_FILE:qdxdevsim>
            $<TARGET_FILE:qdxrec> ${CMAKE_SOURCE_DIR}/tests/record/qdx_check.py ${CMAKE_CURRENT_BINARY_DIR}/qdxdevsim_stream_work)
  set_tests_properties(tools_qdxdevsim_stream PROPERTIES LABELS unit TIMEOUT 600)
  # The reply bytes, credentials, the check of the module's request forms, the order of a
  # session and the process rules.
  add_test(NAME tools_qdxdevsim_command
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/qdxdevsim_command_test.py $<TARGET_FILE:qdxdevsim>
            $<TARGET_FILE:qdxrec> ${CMAKE_CURRENT_BINARY_DIR}/qdxdevsim_command_work)
  set_tests_properties(tools_qdxdevsim_command PROPERTIES LABELS unit TIMEOUT 600)
  # qdx_test_devsim: the helper with which C++ tests start the device simulator and make its
  # recordings with qdxrec. The other test folders are configured before this one, so they
  # link it by name (target_link_libraries resolves it when the build is generated).
  add_library(qdx_test_devsim STATIC ${CMAKE_SOURCE_DIR}/tests/common/devsim_process.cpp)
  target_compile_definitions(qdx_test_devsim PUBLIC QDX_DEVSIM_PATH="$<TARGET_FILE:qdxdevsim>"
                                                    QDX_QDXREC_PATH="$<TARGET_FILE:qdxrec>")
  add_dependencies(qdx_test_devsim qdxdevsim qdxrec)
  qdx_add_gtest(NAME tools_qdxdevsim_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qdxdevsim_process_test.cpp
    LIBS qdx_test_devsim)
endif()
