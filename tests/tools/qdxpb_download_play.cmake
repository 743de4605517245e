# qdxpb download --play against the device simulator with a paced stream: pictures and sound
# while the download arrives, equal to the finished set's, and the control script.
if(TARGET qdxdevsim)
  qdx_tool_test(tools_qdxpb_download_play qdxpb_download_play_test.py $<TARGET_FILE:qdxdevsim>)
endif()
