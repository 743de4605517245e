# qdxpb play --realtime --audio: a 5 s recording with each sound codec plays in 5 s, at a small
# share of one core.
qdx_tool_test(tools_qdxpb_play_realtime qdxpb_realtime_test.py)
