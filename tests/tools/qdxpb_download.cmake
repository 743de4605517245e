# qdxpb download against the device simulator: each kind's set checked by the independent
# checker against the recording, the status lines, the faults on the stream, the signal stop,
# the temporary path and the password's secrecy.
if(TARGET qdxdevsim)
  qdx_tool_test(tools_qdxpb_download qdxpb_download_test.py $<TARGET_FILE:qdxdevsim>
    ${CMAKE_SOURCE_DIR}/tests/record/qdx_check.py)
endif()
