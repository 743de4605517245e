# qdxpb info: codecs, size, sound, duration and index counts, and what is wrong with the files.
qdx_tool_test(tools_qdxpb_info qdxpb_info_test.py)
