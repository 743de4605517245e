# The errors of qdxpb and qdxrec: one line with the cause and the next step, exit codes 0, 1 and
# 2, the module quiet unless asked.
qdx_tool_test(tools_qdxpb_errors qdxpb_errors_test.py)
