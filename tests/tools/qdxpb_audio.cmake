# qdxpb play --audio: recordings with each sound codec played through the registered module, the
# WAV read back with Python's own wave reader, holding every sound frame of the play range.
qdx_tool_test(tools_qdxpb_play_audio qdxpb_audio_test.py)
