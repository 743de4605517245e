# qdxpb play --frames: pictures written while the recording plays, in flat memory.
qdx_tool_test(tools_qdxpb_play_frames qdxpb_frames_test.py)
