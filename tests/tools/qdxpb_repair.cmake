# qdxpb repair: a damaged recording mended through the registered module and checked by the
# independent checker, its progress and summary, and the reasons of the job's errors.
qdx_tool_test(tools_qdxpb_repair qdxpb_repair_test.py ${CMAKE_SOURCE_DIR}/tests/record/qdx_check.py)
