# The video pins decode through the sibling MPEG-4 and H.264 decoder libraries.
target_link_libraries(qdx_filter PUBLIC QDX_MPEG4 QDX_H264)
