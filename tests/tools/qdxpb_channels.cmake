# qdxpb play with several recordings: channels 1..N of one filter, pictures per channel, the first
# channel's sound, controls aimed at one channel.
qdx_tool_test(tools_qdxpb_play_channels qdxpb_channels_test.py)
