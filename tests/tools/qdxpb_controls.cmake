# qdxpb play --at/--trace: a script of controls from the command line, bad items refused, steps
# after the end named as skipped.
qdx_tool_test(tools_qdxpb_play_controls qdxpb_controls_test.py)
